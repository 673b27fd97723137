// The engine's script API for the page (and node): documents, containers,
// version vectors, cursors, undo and ephemeral stores over the engine's
// WebAssembly module. Text positions and lengths are UTF-16 code units.
import createMavoModule from './mavo-js.mjs';

let M = null;
let res = 0; // index of the result area in HEAPU32
let inPtr = 0;
let inCap = 0;
// Callbacks running now: the document may be read, not changed.
let dispatching = 0;
const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder('utf-8');

const KIND_NAMES = ['Map', 'List', 'Text', 'Tree', 'MovableList', 'Counter', 'Unknown'];
const BY = ['local', 'import', 'checkout'];
const EXPAND = { before: 0, after: 1, both: 2, none: 3 };
const MAX_DEPTH = 1000;
const PEER_LIMIT = (1n << 64n) - 1n;
const I64_MIN = -(1n << 63n);
const I64_MAX = (1n << 63n) - 1n;

/** Instantiates the engine's module; resolves once it can be used. */
export async function init(options = {}) {
  if (M) return;
  const m = await createMavoModule(options);
  if (M) return;
  M = m;
  res = M._mj_res() >>> 2;
  reserve(1024);
}

function need() {
  if (!M) throw new Error('the engine is not initialised: await init() first');
}

// A view on the input buffer, made again when the buffer moves or the
// memory grows.
let inView = null;

function reserve(n) {
  if (n > inCap) {
    const cap = Math.max(n, inCap * 2, 1024);
    inPtr = M._mj_in(cap);
    inCap = cap;
    inView = null;
  }
}

function inputView() {
  if (inView === null || inView.buffer !== M.HEAPU8.buffer) inView = M.HEAPU8.subarray(inPtr, inPtr + inCap);
  return inView;
}

// ---- the input buffer ----

function putString(s) {
  reserve(s.length * 3);
  return utf8.encodeInto(s, inputView()).written;
}

function putBytes(b, at = 0) {
  reserve(at + b.length);
  M.HEAPU8.set(b, inPtr + at);
  return b.length;
}

function output() {
  const u32 = M.HEAPU32;
  const ptr = u32[res];
  const len = u32[res + 1];
  return M.HEAPU8.slice(ptr, ptr + len);
}

function outputText() {
  const u32 = M.HEAPU32;
  const ptr = u32[res];
  const len = u32[res + 1];
  return fromUtf8.decode(M.HEAPU8.subarray(ptr, ptr + len));
}

function r(k) {
  return M.HEAPU32[res + k];
}

// A stop inside the engine on a path without a try block reaches the script
// as a bare exception; it becomes an Error here.
function stopped(e) {
  if (e instanceof Error) return e;
  return new Error('engine failure');
}

function check(status) {
  if (status === 0) return;
  const code = status & 15;
  let message = '';
  if (code) message = outputText();
  if (status & 16) drain();
  if (code === 2) throw new RangeError(message);
  if (code === 3) throw new TypeError(message);
  if (code) throw new Error(message);
}

// ---- byte writing and reading ----

class Out {
  constructor() {
    this.buf = new Uint8Array(256);
    this.view = new DataView(this.buf.buffer);
    this.n = 0;
  }
  ensure(k) {
    if (this.n + k <= this.buf.length) return;
    let cap = this.buf.length * 2;
    while (cap < this.n + k) cap *= 2;
    const next = new Uint8Array(cap);
    next.set(this.buf.subarray(0, this.n));
    this.buf = next;
    this.view = new DataView(next.buffer);
  }
  u8(v) {
    this.ensure(1);
    this.buf[this.n++] = v;
  }
  u32(v) {
    this.ensure(4);
    this.view.setUint32(this.n, v, true);
    this.n += 4;
  }
  i32(v) {
    this.ensure(4);
    this.view.setInt32(this.n, v, true);
    this.n += 4;
  }
  u64(v) {
    this.ensure(8);
    this.view.setBigUint64(this.n, v, true);
    this.n += 8;
  }
  i64(v) {
    this.ensure(8);
    this.view.setBigInt64(this.n, v, true);
    this.n += 8;
  }
  f64(v) {
    this.ensure(8);
    this.view.setFloat64(this.n, v, true);
    this.n += 8;
  }
  str(s) {
    this.ensure(4 + s.length * 3);
    const { written } = utf8.encodeInto(s, this.buf.subarray(this.n + 4));
    this.view.setUint32(this.n, written, true);
    this.n += 4 + written;
  }
  bytes(b) {
    this.u32(b.length);
    this.ensure(b.length);
    this.buf.set(b, this.n);
    this.n += b.length;
  }
  done() {
    return this.buf.subarray(0, this.n);
  }
}

class In {
  constructor(bytes) {
    this.b = bytes;
    this.v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.p = 0;
  }
  u8() {
    return this.b[this.p++];
  }
  u32() {
    const x = this.v.getUint32(this.p, true);
    this.p += 4;
    return x;
  }
  i32() {
    const x = this.v.getInt32(this.p, true);
    this.p += 4;
    return x;
  }
  u64() {
    const x = this.v.getBigUint64(this.p, true);
    this.p += 8;
    return x;
  }
  i64() {
    const x = this.v.getBigInt64(this.p, true);
    this.p += 8;
    return x;
  }
  f64() {
    const x = this.v.getFloat64(this.p, true);
    this.p += 8;
    return x;
  }
  str() {
    const n = this.u32();
    const s = fromUtf8.decode(this.b.subarray(this.p, this.p + n));
    this.p += n;
    return s;
  }
  bytes() {
    const n = this.u32();
    const b = this.b.slice(this.p, this.p + n);
    this.p += n;
    return b;
  }
}

function isPlainObject(v) {
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

// Checks the whole value before anything is written: a TypeError leaves the
// document as it was.
function writeValue(out, v, level, seen) {
  if (v === null) return out.u8(0);
  switch (typeof v) {
    case 'boolean':
      return out.u8(v ? 2 : 1);
    case 'number':
      if (Number.isSafeInteger(v)) {
        out.u8(4);
        return out.i64(BigInt(v));
      }
      out.u8(3);
      return out.f64(v);
    case 'bigint':
      if (v < I64_MIN || v > I64_MAX) throw new TypeError('a bigint value must fit in 64 bits');
      out.u8(4);
      return out.i64(v);
    case 'string':
      out.u8(5);
      return out.str(v);
    case 'object':
      break;
    default:
      throw new TypeError(`a value of type ${typeof v} cannot be stored`);
  }
  if (v instanceof Uint8Array) {
    out.u8(6);
    return out.bytes(v);
  }
  if (v instanceof Container) throw new TypeError('containers are inserted with the container methods');
  const isArray = Array.isArray(v);
  if (!isArray && !isPlainObject(v)) throw new TypeError('only plain objects, arrays and Uint8Array can be stored');
  if (level >= MAX_DEPTH) throw new TypeError('a value may nest at most 1000 levels');
  if (seen.has(v)) throw new TypeError('a cyclic value cannot be stored');
  seen.add(v);
  if (isArray) {
    out.u8(7);
    out.u32(v.length);
    for (let i = 0; i < v.length; i++) writeValue(out, v[i], level + 1, seen);
  } else {
    const keys = Object.keys(v);
    out.u8(8);
    out.u32(keys.length);
    for (const k of keys) {
      out.str(k);
      writeValue(out, v[k], level + 1, seen);
    }
  }
  seen.delete(v);
}

function encodeValue(v) {
  const out = new Out();
  writeValue(out, v, 0, new Set());
  return out.done();
}

function i64ToNumber(x) {
  return x >= -9007199254740991n && x <= 9007199254740991n ? Number(x) : x;
}

const ABSENT = Symbol('absent');

function readValue(input, doc) {
  const tag = input.u8();
  switch (tag) {
    case 0:
      return null;
    case 1:
      return false;
    case 2:
      return true;
    case 3:
      return input.f64();
    case 4:
      return i64ToNumber(input.i64());
    case 5:
      return input.str();
    case 6:
      return input.bytes();
    case 7: {
      const n = input.u32();
      const out = new Array(n);
      for (let i = 0; i < n; i++) out[i] = readValue(input, doc);
      return out;
    }
    case 8: {
      const n = input.u32();
      const out = {};
      for (let i = 0; i < n; i++) {
        const k = input.str();
        out[k] = readValue(input, doc);
      }
      return out;
    }
    case 9: {
      const idx = input.u32();
      const kind = input.u8();
      return handle(doc, idx, kind);
    }
    case 10:
      return ABSENT;
    case 11:
      return input.str();
    case 12:
      return readDeep(input, doc);
    default:
      throw new Error('malformed engine output');
  }
}

// A container read whole: {container, value}, the value being a map's
// entries, a list's items or a text's runs, with containers read the same way.
function readDeep(input, doc) {
  const container = handle(doc, input.u32(), input.u8());
  const n = input.u32();
  let value;
  if (container instanceof MavoMap) {
    value = {};
    for (let i = 0; i < n; i++) {
      const k = input.str();
      value[k] = readValue(input, doc);
    }
  } else if (container instanceof MavoText) {
    value = readRuns(input, n);
  } else {
    value = new Array(n);
    for (let i = 0; i < n; i++) value[i] = readValue(input, doc);
    if (!(container instanceof ListBase)) value = value[0];
  }
  return { container, value };
}

function readRuns(input, n) {
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const insert = input.str();
    const attributes = readAttrs(input);
    out[i] = attributes ? { insert, attributes } : { insert };
  }
  return out;
}

function readAttrs(input) {
  const n = input.u32();
  if (n === 0) return undefined;
  const out = {};
  for (let i = 0; i < n; i++) {
    const k = input.str();
    out[k] = readValue(input, null);
  }
  return out;
}

function writeVV(out, vv) {
  const entries = [...vv._map];
  out.u32(entries.length);
  for (const [peer, counter] of entries) {
    out.u64(BigInt(peer));
    out.i32(counter);
  }
}

function readVV(input) {
  const n = input.u32();
  const map = new Map();
  for (let i = 0; i < n; i++) {
    const peer = input.u64().toString();
    map.set(peer, input.i32());
  }
  return new VersionVector(map);
}

function splitPeer(peer) {
  return [Number(peer & 0xffffffffn), Number(peer >> 32n)];
}

function parsePeer(v) {
  let p;
  if (typeof v === 'bigint') {
    p = v;
  } else if (typeof v === 'string' && /^[0-9]{1,20}$/.test(v)) {
    p = BigInt(v);
  } else {
    throw new TypeError('a peer id is a bigint or decimal text');
  }
  if (p < 0n || p >= PEER_LIMIT) throw new TypeError('a peer id must be below 2^64 - 1');
  return p;
}

function checkIndex(n, what) {
  if (!Number.isInteger(n) || n < 0 || n > 0xffffffff) throw new TypeError(`${what} must be a non-negative integer`);
}

function noEdit() {
  if (dispatching > 0) throw new Error('the document cannot be changed inside an event callback');
}

// Runs a callback so that its exception neither stops the others nor
// reaches the engine: it is thrown again in a microtask.
function callSafely(fn, ...args) {
  try {
    return fn(...args);
  } catch (e) {
    queueMicrotask(() => {
      throw e;
    });
    return undefined;
  }
}

// ---- native lifetimes ----

const docs = new Map(); // id -> WeakRef(MavoDoc)
const undos = new Map(); // id -> WeakRef(UndoManager)
const registry =
  typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry(({ kind, id }) => {
        if (!M) return;
        if (kind === 'doc') {
          docs.delete(id);
          M._mj_doc_free(id);
        } else if (kind === 'undo') {
          undos.delete(id);
          M._mj_undo_free(id);
        } else {
          M._mj_eph_free(id);
        }
      })
    : null;

// ---- queued records: events, local updates, undo hooks ----

function readPath(input) {
  const n = input.u32();
  const path = new Array(n);
  for (let i = 0; i < n; i++) {
    const k = input.u8();
    path[i] = k === 1 ? input.u32() : input.str();
  }
  return path;
}

function readDiff(input, doc) {
  const kind = input.u8();
  if (kind === 0 || kind === 1) {
    const n = input.u32();
    const diff = [];
    for (let i = 0; i < n; i++) {
      const op = input.u8();
      if (op === 0) {
        if (kind === 0) {
          const count = input.u32();
          const values = new Array(count);
          for (let j = 0; j < count; j++) values[j] = readValue(input, doc);
          diff.push({ insert: values });
        } else {
          const text = input.str();
          const attributes = readAttrs(input);
          diff.push(attributes ? { insert: text, attributes } : { insert: text });
        }
      } else if (op === 1) {
        const count = input.u32();
        if (kind === 1) {
          const attributes = readAttrs(input);
          diff.push(attributes ? { retain: count, attributes } : { retain: count });
        } else {
          diff.push({ retain: count });
        }
      } else {
        diff.push({ delete: input.u32() });
      }
    }
    return { type: kind === 0 ? 'list' : 'text', diff };
  }
  if (kind === 2) {
    const n = input.u32();
    const updated = {};
    for (let i = 0; i < n; i++) {
      const k = input.str();
      const v = readValue(input, doc);
      updated[k] = v === ABSENT ? undefined : v;
    }
    return { type: 'map', updated };
  }
  if (kind === 3) return { type: 'tree' };
  if (kind === 4) return { type: 'counter', increment: input.f64() };
  return { type: 'unknown' };
}

function drain() {
  check(M._mj_queue_take());
  const input = new In(output());
  const tasks = [];
  while (input.p < input.b.length) {
    const type = input.u8();
    if (type === 1) {
      const doc = docs.get(input.u32())?.deref();
      const by = BY[input.u8()];
      const origin = input.str();
      const n = input.u32();
      const events = [];
      for (let i = 0; i < n; i++) {
        const target = input.str();
        input.u32();
        const path = readPath(input);
        const diff = readDiff(input, doc ?? null);
        events.push({ target, path, diff });
      }
      if (doc) tasks.push(() => doc._emit({ by, origin, events }));
    } else if (type === 2) {
      const doc = docs.get(input.u32())?.deref();
      const bytes = input.bytes();
      if (doc) tasks.push(() => doc._emitLocal(bytes));
    } else if (type === 3) {
      const um = undos.get(input.u32())?.deref();
      const which = input.u8();
      if (um) tasks.push(() => um._pushed(which));
    } else if (type === 4) {
      const um = undos.get(input.u32())?.deref();
      const which = input.u8();
      const meta = readValue(input, um?._doc ?? null);
      if (um) tasks.push(() => um._popped(which, meta === ABSENT ? undefined : meta));
    } else {
      throw new Error('malformed engine queue');
    }
  }
  dispatching++;
  try {
    for (const t of tasks) t();
  } finally {
    dispatching--;
  }
}

// ---- containers ----

function handle(doc, idx, kind) {
  switch (kind) {
    case 0:
      return new MavoMap(doc, idx);
    case 1:
      return new MavoList(doc, idx);
    case 2:
      return new MavoText(doc, idx);
    case 4:
      return new MavoMovableList(doc, idx);
    case 3:
      return new MavoTree(doc, idx);
    case 5:
      return new MavoCounter(doc, idx);
    default:
      return new MavoUnknown(doc, idx);
  }
}

class Container {
  constructor(doc, idx) {
    this._doc = doc ?? null;
    this._idx = idx ?? 0;
  }
  _d() {
    if (!this._doc) throw new Error('the container is not attached to a document');
    return this._doc._need();
  }
  get id() {
    check(M._mj_c_id(this._d(), this._idx));
    return outputText();
  }
  kind() {
    return KIND_NAMES[this._kindCode()];
  }
  isAttached() {
    return this._doc !== null;
  }
  isDeleted() {
    if (!this._doc) return false;
    check(M._mj_c_info(this._d(), this._idx));
    return r(3) === 1;
  }
  toJSON() {
    if (!this._doc) return this._emptyValue();
    check(M._mj_c_value(this._d(), this._idx));
    return readValue(new In(output()), null);
  }
  /** Internal: the container and all below it in one call, texts as their styled runs. */
  _readDeep() {
    if (!this._doc) return { container: this, value: this instanceof MavoText ? [] : this._emptyValue() };
    check(M._mj_c_deep(this._d(), this._idx));
    return readValue(new In(output()), this._doc);
  }
}

function childKind(child) {
  if (!(child instanceof Container)) throw new TypeError('expected a new container');
  if (child._doc) throw new TypeError('the container is attached already');
  const k = child._kindCode();
  if (k !== 0 && k !== 1 && k !== 2 && k !== 4) throw new TypeError('this kind of container cannot be inserted');
  return k;
}

function putKeyValue(key, value) {
  if (typeof key !== 'string') throw new TypeError('a key is a string');
  const v = encodeValue(value);
  const k = putString(key);
  putBytes(v, k);
  return [k, v.length];
}

export class MavoMap extends Container {
  _kindCode() {
    return 0;
  }
  _emptyValue() {
    return {};
  }
  get(key) {
    if (typeof key !== 'string') throw new TypeError('a key is a string');
    const d = this._d();
    check(M._mj_map_get(d, this._idx, putString(key)));
    const v = readValue(new In(output()), this._doc);
    return v === ABSENT ? undefined : v;
  }
  set(key, value) {
    noEdit();
    const d = this._d();
    const [k, n] = putKeyValue(key, value);
    check(M._mj_map_set(d, this._idx, k, n));
  }
  delete(key) {
    noEdit();
    if (typeof key !== 'string') throw new TypeError('a key is a string');
    const d = this._d();
    check(M._mj_map_delete(d, this._idx, putString(key)));
  }
  setContainer(key, child) {
    noEdit();
    if (typeof key !== 'string') throw new TypeError('a key is a string');
    const kind = childKind(child);
    const d = this._d();
    check(M._mj_map_set_container(d, this._idx, putString(key), kind));
    return handle(this._doc, r(2), kind);
  }
  keys() {
    check(M._mj_map_keys(this._d(), this._idx));
    const input = new In(output());
    const n = input.u32();
    const out = new Array(n);
    for (let i = 0; i < n; i++) out[i] = input.str();
    return out;
  }
  get size() {
    if (!this._doc) return 0;
    check(M._mj_map_size(this._d(), this._idx));
    return r(2);
  }
}

class ListBase extends Container {
  _emptyValue() {
    return [];
  }
  get length() {
    if (!this._doc) return 0;
    check(M._mj_list_len(this._d(), this._idx));
    return r(2);
  }
  get(index) {
    checkIndex(index, 'an index');
    check(M._mj_list_get(this._d(), this._idx, index));
    const v = readValue(new In(output()), this._doc);
    return v === ABSENT ? undefined : v;
  }
  insert(index, value) {
    noEdit();
    checkIndex(index, 'an index');
    const d = this._d();
    const n = putBytes(encodeValue(value));
    check(M._mj_list_insert(d, this._idx, index, n));
  }
  delete(index, len) {
    noEdit();
    checkIndex(index, 'an index');
    checkIndex(len, 'a length');
    check(M._mj_list_delete(this._d(), this._idx, index, len));
  }
  insertContainer(index, child) {
    noEdit();
    checkIndex(index, 'an index');
    const kind = childKind(child);
    check(M._mj_list_insert_container(this._d(), this._idx, index, kind));
    return handle(this._doc, r(2), kind);
  }
  pushContainer(child) {
    noEdit();
    const kind = childKind(child);
    check(M._mj_list_insert_container(this._d(), this._idx, -1, kind));
    return handle(this._doc, r(2), kind);
  }
}

export class MavoList extends ListBase {
  _kindCode() {
    return 1;
  }
}

export class MavoMovableList extends ListBase {
  _kindCode() {
    return 4;
  }
  set(index, value) {
    noEdit();
    checkIndex(index, 'an index');
    const d = this._d();
    const n = putBytes(encodeValue(value));
    check(M._mj_mlist_set(d, this._idx, index, n));
  }
  move(from, to) {
    noEdit();
    checkIndex(from, 'an index');
    checkIndex(to, 'an index');
    check(M._mj_mlist_move(this._d(), this._idx, from, to));
  }
}

function checkText(s) {
  if (typeof s !== 'string') throw new TypeError('text is a string');
}

export class MavoText extends Container {
  _kindCode() {
    return 2;
  }
  _emptyValue() {
    return '';
  }
  toString() {
    if (!this._doc) return '';
    check(M._mj_text_str(this._d(), this._idx));
    return outputText();
  }
  get length() {
    if (!this._doc) return 0;
    check(M._mj_text_len(this._d(), this._idx));
    return r(2);
  }
  insert(pos, text) {
    noEdit();
    checkIndex(pos, 'a position');
    checkText(text);
    const d = this._d();
    let status;
    try {
      status = M._mj_text_insert(d, this._idx, pos, putString(text));
    } catch (e) {
      throw stopped(e);
    }
    check(status);
  }
  delete(pos, len) {
    noEdit();
    checkIndex(pos, 'a position');
    checkIndex(len, 'a length');
    const d = this._d();
    let status;
    try {
      status = M._mj_text_delete(d, this._idx, pos, len);
    } catch (e) {
      throw stopped(e);
    }
    check(status);
  }
  mark(range, key, value) {
    noEdit();
    const { start, end } = range ?? {};
    checkIndex(start, 'a start');
    checkIndex(end, 'an end');
    if (value === undefined || value === null) throw new TypeError('a mark needs a value; use unmark to remove one');
    const d = this._d();
    const [k, n] = putKeyValue(key, value);
    check(M._mj_text_mark(d, this._idx, start, end, k, n));
  }
  unmark(range, key) {
    noEdit();
    const { start, end } = range ?? {};
    checkIndex(start, 'a start');
    checkIndex(end, 'an end');
    if (typeof key !== 'string') throw new TypeError('a key is a string');
    const d = this._d();
    check(M._mj_text_mark(d, this._idx, start, end, putString(key), 0));
  }
  toDelta() {
    if (!this._doc) return [];
    check(M._mj_text_to_delta(this._d(), this._idx));
    const input = new In(output());
    return readRuns(input, input.u32());
  }
  applyDelta(delta) {
    noEdit();
    if (!Array.isArray(delta)) throw new TypeError('a delta is an array');
    const out = new Out();
    out.u32(delta.length);
    const attrs = (a) => {
      if (a === undefined) return out.u8(0);
      if (a === null || typeof a !== 'object' || !isPlainObject(a)) throw new TypeError('attributes are an object');
      out.u8(1);
      writeValue(out, a, 0, new Set());
    };
    for (const item of delta) {
      if (item && typeof item.insert === 'string') {
        out.u8(0);
        out.str(item.insert);
        attrs(item.attributes);
      } else if (item && item.retain !== undefined) {
        checkIndex(item.retain, 'a retain');
        out.u8(1);
        out.u32(item.retain);
        attrs(item.attributes);
      } else if (item && item.delete !== undefined) {
        checkIndex(item.delete, 'a delete');
        out.u8(2);
        out.u32(item.delete);
      } else {
        throw new TypeError('a delta item is an insert, a retain or a delete');
      }
    }
    const d = this._d();
    const n = putBytes(out.done());
    check(M._mj_text_apply_delta(d, this._idx, n));
  }
  /** side: -1 left, 0 middle, 1 right. */
  getCursor(pos, side = 0) {
    checkIndex(pos, 'a position');
    check(M._mj_text_cursor(this._d(), this._idx, pos, side < 0 ? -1 : side > 0 ? 1 : 0));
    return r(2) ? new Cursor(output()) : undefined;
  }
}

export class MavoTree extends Container {
  _kindCode() {
    return 3;
  }
  _emptyValue() {
    return [];
  }
}

export class MavoCounter extends Container {
  _kindCode() {
    return 5;
  }
  _emptyValue() {
    return 0;
  }
}

export class MavoUnknown extends Container {
  _kindCode() {
    return 6;
  }
  _emptyValue() {
    return null;
  }
}

export function isContainer(v) {
  return v instanceof Container;
}

// ---- version vectors, metadata, cursors ----

export class VersionVector {
  /** From a map (or object) of decimal peer ids to counters. */
  constructor(entries) {
    this._map = new Map();
    if (entries === undefined || entries === null) return;
    const pairs = entries instanceof Map ? entries : Object.entries(entries);
    for (const [peer, counter] of pairs) {
      const p = parsePeer(typeof peer === 'bigint' ? peer : String(peer)).toString();
      if (!Number.isInteger(counter) || counter < 0 || counter > 0x7fffffff) {
        throw new TypeError('a counter is a non-negative 32-bit integer');
      }
      if (counter > 0) this._map.set(p, counter);
    }
  }
  static decode(bytes) {
    need();
    if (!(bytes instanceof Uint8Array)) throw new TypeError('expected bytes');
    check(M._mj_vv_decode(putBytes(bytes)));
    return readVV(new In(output()));
  }
  encode() {
    need();
    const out = new Out();
    writeVV(out, this);
    check(M._mj_vv_encode(putBytes(out.done())));
    return output();
  }
  toJSON() {
    return new Map(this._map);
  }
  get(peer) {
    return this._map.get(typeof peer === 'bigint' ? peer.toString() : String(peer));
  }
}

/** The metadata of an update or snapshot blob, without importing it. */
export function decodeImportBlobMeta(bytes, checkChecksum = false) {
  need();
  if (!(bytes instanceof Uint8Array)) throw new TypeError('expected bytes');
  check(M._mj_blob_meta(putBytes(bytes), checkChecksum ? 1 : 0));
  const input = new In(output());
  const partialStartVersionVector = readVV(input);
  const partialEndVersionVector = readVV(input);
  const n = input.u32();
  const startFrontiers = [];
  for (let i = 0; i < n; i++) {
    const peer = input.u64().toString();
    startFrontiers.push({ peer, counter: input.i32() });
  }
  const startTimestamp = input.f64();
  const endTimestamp = input.f64();
  const changeNum = input.u32();
  const mode = input.u8();
  return {
    partialStartVersionVector,
    partialEndVersionVector,
    startFrontiers,
    startTimestamp,
    endTimestamp,
    changeNum,
    mode: mode === 4 ? 'update' : mode === 2 ? 'shallow-snapshot' : 'snapshot',
  };
}

export class Cursor {
  constructor(bytes) {
    this._bytes = bytes;
  }
  /** Reads encoded cursor bytes; bad bytes throw. */
  static decode(bytes) {
    need();
    if (!(bytes instanceof Uint8Array)) throw new TypeError('expected bytes');
    check(M._mj_cursor_check(putBytes(bytes)));
    return new Cursor(bytes.slice());
  }
  encode() {
    return this._bytes.slice();
  }
  containerId() {
    check(M._mj_cursor_check(putBytes(this._bytes)));
    return outputText();
  }
  side() {
    check(M._mj_cursor_check(putBytes(this._bytes)));
    return r(2) - 1;
  }
}

// ---- the document ----

export class MavoDoc {
  constructor() {
    need();
    this._id = M._mj_doc_new();
    this._subs = [];
    this._localSubs = [];
    docs.set(this._id, new WeakRef(this));
    registry?.register(this, { kind: 'doc', id: this._id }, this);
  }
  _need() {
    if (!this._id) throw new Error('the document was freed');
    return this._id;
  }
  /** Releases the engine's document; later use throws. */
  free() {
    if (!this._id) return;
    registry?.unregister(this);
    docs.delete(this._id);
    M._mj_doc_free(this._id);
    this._id = 0;
  }
  setPeerId(peer) {
    noEdit();
    const p = parsePeer(peer);
    const [lo, hi] = splitPeer(p);
    check(M._mj_doc_set_peer(this._need(), lo, hi));
  }
  get peerIdStr() {
    check(M._mj_doc_peer(this._need()));
    return ((BigInt(r(3)) << 32n) | BigInt(r(2))).toString();
  }
  setRecordTimestamp(on) {
    check(M._mj_doc_set_record_ts(this._need(), on ? 1 : 0));
  }
  setChangeMergeInterval(seconds) {
    if (typeof seconds !== 'number' || !Number.isFinite(seconds)) throw new TypeError('an interval is a number');
    check(M._mj_doc_set_merge_interval(this._need(), seconds));
  }
  import(bytes) {
    noEdit();
    if (!(bytes instanceof Uint8Array)) throw new TypeError('expected bytes');
    const d = this._need();
    check(M._mj_doc_import(d, putBytes(bytes)));
  }
  export(options) {
    const d = this._need();
    const mode = options?.mode;
    if (mode === 'snapshot') {
      check(M._mj_doc_export(d, 0, 0));
    } else if (mode === 'update') {
      const from = options.from ?? new VersionVector();
      if (!(from instanceof VersionVector)) throw new TypeError('from is a VersionVector');
      const out = new Out();
      writeVV(out, from);
      check(M._mj_doc_export(d, 1, putBytes(out.done())));
    } else {
      throw new TypeError('the export mode is "update" or "snapshot"');
    }
    return output();
  }
  oplogVersion() {
    check(M._mj_doc_oplog_vv(this._need()));
    return readVV(new In(output()));
  }
  /** Commits pending edits, under an origin when one is given. */
  commit(origin) {
    noEdit();
    const d = this._need();
    const o = typeof origin === 'object' && origin !== null ? origin.origin : origin;
    if (o === undefined || o === null) {
      let status;
      try {
        status = M._mj_doc_commit(d, -1);
      } catch (e) {
        throw stopped(e);
      }
      check(status);
    } else {
      if (typeof o !== 'string') throw new TypeError('an origin is a string');
      check(M._mj_doc_commit(d, putString(o)));
    }
  }
  _watch() {
    check(M._mj_doc_watch(this._need(), this._subs.length > 0 ? 1 : 0, this._localSubs.length > 0 ? 1 : 0));
  }
  subscribe(callback) {
    if (typeof callback !== 'function') throw new TypeError('a callback is a function');
    const entry = { callback };
    this._subs.push(entry);
    this._watch();
    return () => {
      const i = this._subs.indexOf(entry);
      if (i < 0) return;
      this._subs.splice(i, 1);
      if (this._id) this._watch();
    };
  }
  subscribeLocalUpdates(callback) {
    if (typeof callback !== 'function') throw new TypeError('a callback is a function');
    const entry = { callback };
    this._localSubs.push(entry);
    this._watch();
    return () => {
      const i = this._localSubs.indexOf(entry);
      if (i < 0) return;
      this._localSubs.splice(i, 1);
      if (this._id) this._watch();
    };
  }
  _emit(batch) {
    for (const s of [...this._subs]) callSafely(s.callback, batch);
  }
  _emitLocal(bytes) {
    for (const s of [...this._localSubs]) callSafely(s.callback, bytes);
  }
  _root(kind, name) {
    if (typeof name !== 'string') throw new TypeError('a root name is a string');
    const d = this._need();
    check(M._mj_doc_root(d, kind, putString(name)));
    return handle(this, r(2), kind);
  }
  getMap(name) {
    return this._root(0, name);
  }
  getList(name) {
    return this._root(1, name);
  }
  getText(name) {
    return this._root(2, name);
  }
  getMovableList(name) {
    return this._root(4, name);
  }
  getContainerById(id) {
    if (typeof id !== 'string') throw new TypeError('a container id is a string');
    const d = this._need();
    check(M._mj_doc_container_by_id(d, putString(id)));
    return r(2) ? handle(this, r(3), r(4)) : undefined;
  }
  /** {name: {expand: "before" | "after" | "both" | "none"}} for every mark. */
  configTextStyle(styles) {
    if (styles === null || typeof styles !== 'object') throw new TypeError('styles are an object');
    const out = new Out();
    const names = Object.keys(styles);
    out.u32(names.length);
    for (const name of names) {
      const expand = EXPAND[styles[name]?.expand];
      if (expand === undefined) throw new TypeError(`the expansion of ${name} is before, after, both or none`);
      out.str(name);
      out.u8(expand);
    }
    const d = this._need();
    check(M._mj_doc_config_text_style(d, putBytes(out.done())));
  }
  /** Where a cursor points now, or undefined when its text is gone. */
  getCursorPos(cursor) {
    if (!(cursor instanceof Cursor)) throw new TypeError('expected a Cursor');
    const d = this._need();
    check(M._mj_doc_cursor_pos(d, putBytes(cursor._bytes)));
    if (!r(2)) return undefined;
    const result = { offset: r(3), side: r(4) - 1 };
    if (r(5)) result.update = new Cursor(output());
    return result;
  }
  getAllChanges() {
    check(M._mj_doc_all_changes(this._need()));
    const input = new In(output());
    const n = input.u32();
    const out = new Map();
    for (let i = 0; i < n; i++) {
      const peer = input.u64().toString();
      const count = input.u32();
      const changes = new Array(count);
      for (let j = 0; j < count; j++) {
        const counter = input.i32();
        const lamport = input.u32();
        const length = input.u32();
        const timestamp = input.f64();
        changes[j] = { peer, counter, lamport, length, timestamp };
      }
      out.set(peer, changes);
    }
    return out;
  }
  getChangedContainersIn(id, len) {
    const p = parsePeer(typeof id?.peer === 'bigint' ? id.peer : String(id?.peer));
    checkIndex(id.counter, 'a counter');
    checkIndex(len, 'a length');
    const [lo, hi] = splitPeer(p);
    check(M._mj_doc_changed_containers(this._need(), lo, hi, id.counter, len));
    const input = new In(output());
    const n = input.u32();
    const out = new Array(n);
    for (let i = 0; i < n; i++) out[i] = input.str();
    return out;
  }
  toJSON() {
    check(M._mj_doc_to_json(this._need()));
    return readValue(new In(output()), null);
  }
}

// ---- undo ----

export class UndoManager {
  constructor(doc, options = {}) {
    need();
    if (!(doc instanceof MavoDoc)) throw new TypeError('expected a MavoDoc');
    const { mergeInterval = 1000, maxUndoSteps = 100, excludeOriginPrefixes = [] } = options;
    if (typeof mergeInterval !== 'number' || !(mergeInterval >= 0)) throw new TypeError('mergeInterval is a number');
    if (!Number.isInteger(maxUndoSteps) || maxUndoSteps < 0) throw new TypeError('maxUndoSteps is an integer');
    if (!Array.isArray(excludeOriginPrefixes)) throw new TypeError('excludeOriginPrefixes is an array');
    const out = new Out();
    out.u32(excludeOriginPrefixes.length);
    for (const p of excludeOriginPrefixes) {
      if (typeof p !== 'string') throw new TypeError('an origin prefix is a string');
      out.str(p);
    }
    const d = doc._need();
    check(M._mj_undo_new(d, mergeInterval, maxUndoSteps, putBytes(out.done())));
    this._id = r(2);
    this._doc = doc;
    this._onPush = null;
    this._onPop = null;
    undos.set(this._id, new WeakRef(this));
    registry?.register(this, { kind: 'undo', id: this._id }, this);
  }
  _need() {
    if (!this._id) throw new Error('the undo manager was freed');
    this._doc._need();
    return this._id;
  }
  free() {
    if (!this._id) return;
    registry?.unregister(this);
    undos.delete(this._id);
    M._mj_undo_free(this._id);
    this._id = 0;
  }
  undo() {
    noEdit();
    check(M._mj_undo_do(this._need(), 0));
    return r(2) === 1;
  }
  redo() {
    noEdit();
    check(M._mj_undo_do(this._need(), 1));
    return r(2) === 1;
  }
  canUndo() {
    check(M._mj_undo_counts(this._need()));
    return r(2) > 0;
  }
  canRedo() {
    check(M._mj_undo_counts(this._need()));
    return r(3) > 0;
  }
  /** Milliseconds; applies to the following checkpoints. */
  setMergeInterval(ms) {
    if (typeof ms !== 'number' || !(ms >= 0)) throw new TypeError('mergeInterval is a number');
    check(M._mj_undo_set_merge_interval(this._need(), ms));
  }
  /** Commits between groupStart and groupEnd form one step. */
  groupStart() {
    check(M._mj_undo_group(this._need(), 1));
  }
  groupEnd() {
    check(M._mj_undo_group(this._need(), 0));
  }
  /** fn(kind: "undo" | "redo") returns the value kept with the new step. */
  setOnPush(fn) {
    if (fn !== null && fn !== undefined && typeof fn !== 'function') throw new TypeError('a hook is a function');
    this._onPush = fn ?? null;
  }
  /** fn(kind: "undo" | "redo", value) after a step was taken back or redone. */
  setOnPop(fn) {
    if (fn !== null && fn !== undefined && typeof fn !== 'function') throw new TypeError('a hook is a function');
    this._onPop = fn ?? null;
  }
  _pushed(which) {
    if (!this._onPush || !this._id) return;
    const value = callSafely(this._onPush, which ? 'redo' : 'undo');
    if (value === undefined) return;
    let bytes;
    try {
      bytes = encodeValue(value);
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
      return;
    }
    check(M._mj_undo_set_meta(this._id, which, putBytes(bytes)));
  }
  _popped(which, value) {
    if (this._onPop) callSafely(this._onPop, which ? 'redo' : 'undo', value);
  }
}

// ---- ephemeral states ----

export class EphemeralStore {
  /** States live `timeout` ms after they last arrived; `options.now` replaces the clock. */
  constructor(timeout = 30000, options = {}) {
    need();
    if (typeof timeout !== 'number' || !(timeout > 0)) throw new TypeError('a timeout is a positive number');
    this._timeout = timeout;
    this._now = options.now ?? Date.now;
    this._id = M._mj_eph_new(timeout);
    this._subs = [];
    this._localSubs = [];
    this._timer = null;
    registry?.register(this, { kind: 'eph', id: this._id }, this);
  }
  _need() {
    if (!this._id) throw new Error('the ephemeral store was destroyed');
    return this._id;
  }
  destroy() {
    if (!this._id) return;
    this._stopTimer();
    registry?.unregister(this);
    M._mj_eph_free(this._id);
    this._id = 0;
  }
  _stopTimer() {
    if (this._timer !== null) clearTimeout(this._timer);
    this._timer = null;
  }
  // The expiry timer runs only while states are held, and never keeps node
  // alive on its own.
  _schedule(holds) {
    if (!holds) return this._stopTimer();
    if (this._timer !== null) return;
    this._timer = setTimeout(() => {
      this._timer = null;
      if (!this._id) return;
      this._expire();
    }, this._timeout / 2);
    this._timer?.unref?.();
  }
  _expire() {
    check(M._mj_eph_expire(this._need(), this._now()));
    this._result();
  }
  _result() {
    const input = new In(output());
    const holds = r(2) === 1;
    const local = input.bytes();
    const by = ['local', 'import', 'timeout'][input.u8()];
    const lists = [];
    for (let k = 0; k < 3; k++) {
      const n = input.u32();
      const l = new Array(n);
      for (let i = 0; i < n; i++) l[i] = input.str();
      lists.push(l);
    }
    this._schedule(holds);
    const event = { by, added: lists[0], updated: lists[1], removed: lists[2] };
    if (by === 'local') for (const s of [...this._localSubs]) callSafely(s, local);
    if (event.added.length || event.updated.length || event.removed.length) {
      for (const s of [...this._subs]) callSafely(s, event);
    }
  }
  set(key, value) {
    const id = this._need();
    const [k, n] = putKeyValue(key, value);
    check(M._mj_eph_set(id, this._now(), k, n));
    this._result();
  }
  delete(key) {
    if (typeof key !== 'string') throw new TypeError('a key is a string');
    const id = this._need();
    check(M._mj_eph_delete(id, this._now(), putString(key)));
    this._result();
  }
  apply(bytes) {
    if (!(bytes instanceof Uint8Array)) throw new TypeError('expected bytes');
    const id = this._need();
    check(M._mj_eph_apply(id, this._now(), putBytes(bytes)));
    this._result();
  }
  get(key) {
    if (typeof key !== 'string') throw new TypeError('a key is a string');
    const id = this._need();
    check(M._mj_eph_get(id, putString(key)));
    const v = readValue(new In(output()), null);
    return v === ABSENT ? undefined : v;
  }
  getAllStates() {
    check(M._mj_eph_all(this._need()));
    const input = new In(output());
    const n = input.u32();
    const out = {};
    for (let i = 0; i < n; i++) {
      const k = input.str();
      out[k] = readValue(input, null);
    }
    return out;
  }
  keys() {
    return Object.keys(this.getAllStates());
  }
  encode(key) {
    if (typeof key !== 'string') throw new TypeError('a key is a string');
    const id = this._need();
    check(M._mj_eph_encode(id, putString(key)));
    return output();
  }
  encodeAll() {
    check(M._mj_eph_encode(this._need(), -1));
    return output();
  }
  subscribe(callback) {
    if (typeof callback !== 'function') throw new TypeError('a callback is a function');
    this._subs.push(callback);
    return () => {
      const i = this._subs.indexOf(callback);
      if (i >= 0) this._subs.splice(i, 1);
    };
  }
  subscribeLocalUpdates(callback) {
    if (typeof callback !== 'function') throw new TypeError('a callback is a function');
    this._localSubs.push(callback);
    return () => {
      const i = this._localSubs.indexOf(callback);
      if (i >= 0) this._localSubs.splice(i, 1);
    };
  }
}

// For tests and diagnostics: the size of the engine's memory in bytes.
export function _memoryBytes() {
  need();
  return M.HEAPU8.length;
}

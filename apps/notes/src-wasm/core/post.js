// Checks the arguments of every export before embind sees them, so that a
// wrong type answers the "bad_request" envelope (returned or thrown, as the
// function's contract says) rather than a BindingError, and throws what the
// C++ side hands back as { thrown }. The sync_ functions throw plain message
// texts instead of envelopes, and sync_handle answers an "invalid" event.
(function () {
  const S = 'string';
  const B = 'bytes';
  const N = 'maxBytes';
  const U = 'number';
  // name: [argument kinds, contract] — 'reply' returns the envelope, 'throws'
  // throws it, 'safe' returns it (these never throw); 'sync' throws the
  // message alone, 'event' returns it as an "invalid" event.
  const exportsTable = {
    dispatch: [[S], 'reply'],
    load_doc: [[S, S, B, B], 'reply'],
    import_updates: [[S, B], 'reply'],
    import_backup: [[B], 'reply'],
    apply_import: [[S, B], 'reply'],
    take_persist_effects: [[], 'safe'],
    page_genesis: [[], 'safe'],
    blob_id: [[B], 'safe'],
    ping: [[], 'safe'],
    put_blob: [[S, B], 'throws'],
    rebind_device: [[S, S], 'throws'],
    import_remote: [[S, S, B], 'throws'],
    export_updates: [[S, B], 'throws'],
    export_update_chunks: [[S, B, N], 'throws'],
    version_vector: [[S], 'throws'],
    export_backup: [[S, B], 'throws'],
    sync_device_create: [[], 'sync'],
    sync_device_load: [[B], 'sync'],
    sync_book_load: [[B], 'sync'],
    sync_book_save: [[S], 'sync'],
    sync_book_forget: [[S], 'sync'],
    sync_set_local_id: [[S, S], 'sync'],
    sync_share_create: [[S, S], 'sync'],
    sync_join_start: [[S, U], 'sync'],
    sync_join_request: [[S, S, U], 'sync'],
    sync_status: [[S], 'sync'],
    sync_doc_id: [[S, S], 'sync'],
    sync_blob_doc_id: [[S, S], 'sync'],
    sync_subscribe: [[S, S], 'sync'],
    sync_publish: [[U, B], 'sync'],
    sync_fetch_blob: [[S, S], 'sync'],
    sync_stop_sharing: [[S, U], 'sync'],
    sync_seal_doc: [[S, S, U, B], 'sync'],
    sync_seal_blob: [[S, S, B], 'sync'],
    sync_seal_presence: [[S, B], 'sync'],
    sync_reencrypt: [[S, B], 'sync'],
    sync_envelope_epoch: [[B], 'sync'],
    sync_invite_create: [[S, S, S, U], 'sync'],
    sync_admit: [[S, S], 'sync'],
    sync_decline: [[S, S], 'sync'],
    sync_remove: [[S, S], 'sync'],
    sync_set_role: [[S, S, S], 'sync'],
    sync_handle: [[S, B, U], 'event'],
    sync_take_payload: [[], 'sync'],
  };
  const what = { string: 'a string', bytes: 'a Uint8Array', maxBytes: 'a whole number from 0 to 2^53', number: 'a number' };
  function fits(kind, v) {
    if (kind === S) return typeof v === 'string';
    if (kind === B) return v instanceof Uint8Array;
    // Any number: the C++ side reads negative and NaN as 0, too large as the maximum.
    if (kind === U) return typeof v === 'number';
    return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 9007199254740992;
  }
  // embind's UTF-8 encoder pairs a lone surrogate with whatever follows it;
  // U+FFFD keeps such a text recognisable as damaged.
  const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
  function wellFormed(s) {
    if (typeof s.isWellFormed === 'function') return s.isWellFormed() ? s : s.toWellFormed();
    return s.replace(lone, '\uFFFD');
  }
  function envelope(code, message) {
    return JSON.stringify({ err: { code: code, message: message } });
  }
  // What a contract does with a failure's code and message.
  function failed(contract, code, message) {
    if (contract === 'sync') throw message;
    if (contract === 'event') return JSON.stringify({ type: 'invalid', reason: message });
    if (contract === 'throws') throw envelope(code, message);
    return envelope(code, message);
  }
  function wrap(name, inner, kinds, contract) {
    return function () {
      let fault = null;
      if (arguments.length !== kinds.length) {
        fault = name + ' takes ' + kinds.length + ' argument' + (kinds.length === 1 ? '' : 's') + ', got ' + arguments.length;
      } else {
        for (let i = 0; i < kinds.length; i++) {
          if (!fits(kinds[i], arguments[i])) {
            fault = name + ': argument ' + (i + 1) + ' must be ' + what[kinds[i]];
            break;
          }
        }
      }
      if (fault !== null) return failed(contract, 'bad_request', fault);
      const args = Array.prototype.slice.call(arguments);
      for (let i = 0; i < args.length; i++) if (kinds[i] === S) args[i] = wellFormed(args[i]);
      let r;
      try {
        r = inner.apply(null, args);
      } catch (e) {
        return failed(contract, 'internal', String(e && e.message ? e.message : e));
      }
      if (r !== null && typeof r === 'object' && !(r instanceof Uint8Array) && typeof r.thrown === 'string') {
        throw r.thrown;
      }
      return r;
    };
  }
  const previous = Module['onRuntimeInitialized'];
  Module['onRuntimeInitialized'] = function () {
    for (const name of Object.keys(exportsTable)) {
      const [kinds, contract] = exportsTable[name];
      Module[name] = wrap(name, Module[name], kinds, contract);
    }
    if (previous) previous();
  };
})();

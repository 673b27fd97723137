// node tests/relay/serve.mjs: the test relay on 127.0.0.1 (PORT, default a
// free one); prints its HTTP base for "relay.json" or "relay_set".
import { startRelay } from './relay.mjs';

const { port } = await startRelay({ port: Number(process.env.PORT ?? 0) });
console.log(`http://127.0.0.1:${port}`);

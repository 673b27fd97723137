// npm run serve: the browser build on 127.0.0.1 (PORT, default 1424).
import { startServer } from './server.mjs';

const { url } = await startServer({ port: Number(process.env.PORT ?? 1424) });
console.log(`Velkora Notes: ${url}`);

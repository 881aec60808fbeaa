// An independent phone: node's ws package pairs with the bridge, lists the sessions,
// attaches to the first and types into it. Arguments: ui folder, port, token.
import { createRequire } from 'node:module';

const [uiDir, port, token] = process.argv.slice(2);
const WebSocket = createRequire(`${uiDir}/package.json`)('ws');
const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
const fail = (why) => { console.error(why); process.exit(1); };
setTimeout(() => fail('timed out'), 15000).unref();

let seen = '';
ws.on('open', () => ws.send(JSON.stringify({ type: 'auth', token })));
ws.on('message', (raw) => {
  const msg = JSON.parse(raw.toString());
  if (msg.type === 'auth_ok') ws.send(JSON.stringify({ type: 'list' }));
  else if (msg.type === 'sessions') {
    if (msg.sessions.length !== 1) fail(`sessions: ${raw}`);
    ws.send(JSON.stringify({ type: 'attach', sessionId: msg.sessions[0].id }));
  } else if (msg.type === 'attached') {
    ws.send(JSON.stringify({ type: 'input', data: Buffer.from('hello-from-node\r').toString('base64') }));
  } else if (msg.type === 'output') {
    seen += Buffer.from(msg.data, 'base64').toString();
    if (seen.includes('hello-from-node')) {
      console.log('echoed hello-from-node');
      ws.close();
      process.exit(0);
    }
  } else fail(`unexpected: ${raw}`);
});
ws.on('error', (e) => fail(String(e)));

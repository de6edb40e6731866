// Stands in for the realm's logon server: accepts TCP connections on the
// logon address and closes them. The launcher only measures how long a
// connection takes to open, so no logon protocol is spoken.
//
//   node logon-listener.mjs HOST PORT
import net from 'node:net';

const [host, portText] = process.argv.slice(2);
const port = Number(portText);
if (!host || !Number.isInteger(port) || port <= 0 || port > 65535) {
  console.error('usage: logon-listener.mjs HOST PORT');
  process.exit(2);
}

const server = net.createServer((socket) => {
  socket.on('error', () => {});
  socket.end();
});
server.on('error', (err) => {
  console.error(`logon listener: ${err.message}`);
  process.exit(1);
});
server.listen(port, host, () => {
  console.log(`logon listener on ${host}:${port}`);
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => server.close(() => process.exit(0)));
}

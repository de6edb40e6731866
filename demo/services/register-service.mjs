// The demo realm website's account service, behind nginx at /register/api.
// It judges a registration the way a realm's site would and keeps the
// accounts in a small JSON file; passwords are stored only as scrypt hashes.
//
//   node register-service.mjs SOCKET_PATH ACCOUNTS_FILE
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';

const [socketPath, accountsFile] = process.argv.slice(2);
if (!socketPath || !accountsFile) {
  console.error('usage: register-service.mjs SOCKET_PATH ACCOUNTS_FILE');
  process.exit(2);
}

const MAX_BODY = 16 * 1024;

function loadAccounts() {
  try {
    const data = JSON.parse(fs.readFileSync(accountsFile, 'utf8'));
    return data && typeof data.accounts === 'object' && data.accounts ? data.accounts : {};
  } catch (err) {
    if (err.code === 'ENOENT') return {};
    throw err;
  }
}

function saveAccounts(accounts) {
  const tmp = `${accountsFile}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify({ accounts }, null, 2), { mode: 0o600 });
  fs.renameSync(tmp, accountsFile);
}

// Account names and passwords follow the 3.3.5a client's limits: the logon
// protocol carries at most 16 characters of each.
function judge(req) {
  const { username, email, password } = req;
  if (typeof username !== 'string' || typeof email !== 'string' || typeof password !== 'string') {
    return 'username, email and password are required';
  }
  if (!/^[A-Za-z0-9]{3,16}$/.test(username)) return 'Account name must be 3 to 16 letters or digits.';
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email) || email.length > 254) return 'Please enter a valid e-mail address.';
  if (password.length < 6 || password.length > 16) return 'Password must be 6 to 16 characters long.';
  return '';
}

function reply(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

const accounts = loadAccounts();

const server = http.createServer((req, res) => {
  if (req.method !== 'POST') {
    res.setHeader('Allow', 'POST');
    return reply(res, 405, { success: false, message: 'method not allowed' });
  }
  const chunks = [];
  let size = 0;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > MAX_BODY) {
      reply(res, 413, { success: false, message: 'request too large' });
      req.destroy();
      return;
    }
    chunks.push(chunk);
  });
  req.on('end', () => {
    if (res.headersSent) return;
    let body;
    try {
      body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      return reply(res, 400, { success: false, message: 'request is not JSON' });
    }
    if (!body || typeof body !== 'object' || Array.isArray(body)) {
      return reply(res, 400, { success: false, message: 'request is not a JSON object' });
    }
    const problem = judge(body);
    if (problem) return reply(res, 200, { success: false, message: problem });
    const key = body.username.toUpperCase();
    if (accounts[key]) return reply(res, 200, { success: false, message: 'That account name is already taken.' });
    const salt = crypto.randomBytes(16);
    const hash = crypto.scryptSync(body.password, salt, 32);
    accounts[key] = {
      username: body.username,
      email: body.email,
      salt: salt.toString('hex'),
      scrypt: hash.toString('hex'),
      created: Math.floor(Date.now() / 1000),
    };
    try {
      saveAccounts(accounts);
    } catch (err) {
      delete accounts[key];
      console.error(`register service: cannot save accounts: ${err.message}`);
      return reply(res, 500, { success: false, message: 'could not save the account' });
    }
    reply(res, 200, { success: true, message: `Account ${body.username} created.` });
  });
});

fs.rmSync(socketPath, { force: true });
server.on('error', (err) => {
  console.error(`register service: ${err.message}`);
  process.exit(1);
});
server.listen(socketPath, () => {
  console.log(`register service on ${socketPath}`);
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    server.close();
    fs.rmSync(socketPath, { force: true });
    process.exit(0);
  });
}

// The session page: starts the host through the background, runs the add-on session on it
// (the same session logic as the Node session) and shows the host, the bus, what the desktop
// application sent, the vault and the cryptography self-check.
import { connect } from './zl.js';
import { actionOf, attrs, bindLibrary, createSession } from './session_core.mjs';
import { runSelfCheck } from './selfcheck.mjs';

const $ = (id) => document.getElementById(id);
const api = globalThis.browser ?? globalThis.chrome;
const started = Date.now();
const transcript = [];

function say(who, text) {
  const line = `[${((Date.now() - started) / 1000).toFixed(2).padStart(6)}s] ${who.padEnd(14)} ${text}`;
  transcript.push(line);
  console.log(line);
  const pre = $('transcript');
  pre.textContent += line + '\n';
}

const client = connect();
const zl = bindLibrary(client);
const session = createSession({
  zl,
  bus: { send: (text) => client.call('bus.notify', text), participants: () => client.call('zl_NamedPipeNumClients') },
  say,
  changed: render,
});
let checks = null;
let hostInfo = null;
let began = false;

const time = (d) => d.toTimeString().slice(0, 8);
// A bus message in words.
function describe(text) {
  const a = attrs(text);
  switch (actionOf(text)) {
    case 'login': return `${a.data0 || 'A user'} signed in on the desktop`;
    case 'logout': return 'signed out: lock the vault';
    case 'openvault': return 'show the vault';
    case 'showballoon': return `notification: ${a.data0 || ''} — ${a.data1 || ''}`;
    case 'logincheck': return 'who is signed in?';
    default: return '';
  }
}
function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}

function notice(kind, title, ...body) {
  const box = $('notice');
  box.hidden = !kind;
  box.className = `notice ${kind || ''}`;
  $('notice-title').textContent = title || '';
  $('notice-body').replaceChildren(...body);
}

const hostTexts = {
  starting: 'Starting…',
  running: 'Running',
  missing: 'Not installed',
  forbidden: 'Refused',
  stopped: 'Stopped',
};

function renderHost() {
  const { state, detail } = client.host;
  const shown = state === 'running' && !hostInfo ? 'starting' : state;
  $('card-host').dataset.state = shown;
  $('host-state').textContent = hostTexts[shown] || shown;
  $('host-detail').textContent = shown === 'running'
    ? `${hostInfo.name} · replies up to ${Math.round(hostInfo.maxReplyBytes / 1048576)} MiB`
    : detail || '';
  if (state === 'missing') {
    notice('warn', 'The native host is not installed',
      el('p', { textContent: 'The browser found no host named org.zephlock.zlxpcom for this user. Build it and register it, then press Reconnect:' }),
      el('pre', { textContent: 'cmake --build --preset linux --target zlhost\nbuild/linux/bin/zlhost --install' }));
  } else if (state === 'forbidden') {
    notice('error', 'The host does not serve this extension',
      el('p', { textContent: `This extension's id (${api.runtime.id}) is not listed in the host's manifests. ` +
        'Register the host again for this id (zlhost --install) or load the extension with its own key.' }));
  } else if (state === 'stopped' && began) {
    notice('error', 'The host stopped', el('p', { textContent: detail || 'The connection to the host ended.' }));
  } else if (session.state.bus === 'unavailable') {
    notice('warn', 'The sign-on bus is unavailable',
      el('p', { textContent: 'The host runs, but could not join the sign-on bus, so the desktop application cannot reach this browser. Vault cryptography still works.' }));
  } else {
    notice(null);
  }
}

function render() {
  renderHost();
  const s = session.state;
  const bus = $('card-bus');
  const running = client.host.state === 'running';
  bus.dataset.state = running ? s.bus : 'waiting';
  $('bus-state').textContent = !running ? 'Waiting for the host' : { waiting: 'Joining…', joined: 'Joined', unavailable: 'Unavailable' }[s.bus];
  $('bus-detail').textContent = running && s.bus === 'joined' ? `${s.participants} participant${s.participants === 1 ? '' : 's'} on the bus` : '';

  const open = !!s.vault;
  $('card-vault').dataset.state = open ? 'open' : 'locked';
  $('vault-state').textContent = open ? `Open for ${s.user}` : 'Locked';
  $('vault-detail').textContent = open ? `${Object.keys(s.vault).length} items, AES-256 CBC texts` :
    s.keys ? `Account key pair ready (RSA-2048${s.keys.verifies ? ', signature checked' : ', SIGNATURE FAILED'})` : 'Sign in from the desktop application to open it.';

  const rows = [
    ...s.messages.map((m) => ({ ...m, out: false })),
    ...s.sent.filter((m) => m.text !== '<logincheck/>').map((m) => ({ at: m.at, action: `→ ${m.text.match(/^<(\w+)/)[1]}`, text: m.text, out: true })),
  ].sort((a, b) => a.at - b.at);
  $('messages').replaceChildren(...(rows.length ? rows.map((m) => el('li', { className: m.out ? 'out' : 'in' },
    el('span', { className: 'time', textContent: time(m.at) }),
    el('div', {}, el('span', { className: 'action', textContent: m.action }),
      el('span', { className: 'what', textContent: describe(m.text) }),
      el('code', { textContent: m.text })))) : [el('li', { className: 'empty', textContent: 'No messages yet.' })]));

  $('vault-items').replaceChildren(...(open ? Object.entries(s.vault).map(([site, e]) => el('tr', {},
    el('td', { textContent: site }),
    el('td', {}, el('code', { textContent: e.stored.slice(0, 30) + '…' })),
    el('td', { className: e.shown === null ? 'muted' : '', textContent: e.shown === null ? 'hidden until opened' : e.shown }))) :
    [el('tr', { className: 'empty' }, el('td', { colSpan: 3, textContent: 'The vault is locked.' }))]));

  if (checks) {
    const bad = checks.filter((c) => !c.ok).length;
    const sum = $('check-summary');
    sum.textContent = bad ? `${bad} of ${checks.length} failed` : `all ${checks.length} passed`;
    sum.className = `summary ${bad ? 'fail' : 'pass'}`;
    $('checks').replaceChildren(...checks.map((c) => el('tr', { className: c.ok ? 'pass' : 'fail' },
      el('td', { textContent: c.ok ? '✓' : '✗' }), el('td', { className: 'name', textContent: c.name }),
      el('td', { textContent: c.detail }))));
  }
  const usable = running && !!hostInfo;
  $('notify').disabled = !(usable && s.bus === 'joined');
  $('recheck').disabled = !usable;
  document.body.dataset.host = client.host.state;
  document.body.dataset.bus = s.bus;
}

async function selfCheck() {
  checks = await runSelfCheck(zl);
  for (const c of checks) say('self-check', `${c.ok ? 'pass' : 'FAIL'} ${c.name}: ${c.detail}`);
  render();
}

// Once the host answers: the self-check, the account keys, then the bus (its first message,
// pipeinitdone, says whether the join worked).
async function begin() {
  began = true;
  hostInfo = await client.call('host.info');
  say('script', `host ${hostInfo.name} answers`);
  render();
  await selfCheck();
  await session.accountKeys();
  await client.call('zl_setusingctypes');
  const joined = await client.call('zl_StartNamedPipeServer');
  say('script', `StartNamedPipeServer -> ${joined}`);
  if (!joined) session.busUnavailable('the host could not start its bus membership');
}

client.onBus((text) => {
  session.onMessage(text).then(async () => {
    if (session.state.bus === 'joined') session.state.participants = await client.call('zl_NamedPipeNumClients');
    render();
  });
});
let lastHost = '';
client.onHost(({ state, detail, error }) => {
  const line = error ? `error ${error.code}: ${error.message}` : `${state}${detail ? ` (${detail})` : ''}`;
  if (line !== lastHost) say('host', line);
  lastHost = line;
  if ((state === 'starting' || state === 'running') && !began) {
    begin().catch((e) => {
      say('script', `error: ${e.code || ''} ${e.message}`);
      render();
    });
  }
  if (state !== 'starting' && state !== 'running') hostInfo = null;
  render();
});

$('notify').addEventListener('click', () => session.send('<showballoon data0="Zephlock" data1="Hello from the browser"/>'));
$('recheck').addEventListener('click', () => selfCheck());
$('restart').addEventListener('click', () => {
  began = false;
  session.state.bus = 'waiting';
  client.restart();
});

// For whoever drives the page (the demonstration and the browser tests).
globalThis.zlPage = {
  call: client.call,
  batch: client.batch,
  notify: (text) => session.send(text),
  close: () => client.close(),
  get host() {
    return { ...client.host, info: hostInfo };
  },
  get session() {
    return session.state;
  },
  get checks() {
    return checks;
  },
  transcript,
};

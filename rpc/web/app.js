// The web page of Harvane's remote control: the torrent list, adding and
// the session's limits, all through the Transmission RPC at /transmission/rpc.
'use strict';

const statusNames = ['Stopped', 'Queued to check', 'Checking', 'Queued', 'Downloading', 'Queued to seed', 'Seeding'];
const listFields = ['id', 'hashString', 'name', 'status', 'percentDone', 'totalSize', 'rateDownload',
                    'rateUpload', 'eta', 'uploadRatio', 'error', 'errorString', 'metadataPercentComplete'];
let sessionId = '';
let refreshTimer = null;

async function rpc(method, args) {
  const body = JSON.stringify({method: method, arguments: args || {}});
  for (let attempt = 0; attempt < 2; attempt++) {
    const r = await fetch('/transmission/rpc', {
      method: 'POST', body: body, credentials: 'same-origin',
      headers: {'Content-Type': 'application/json', 'X-Transmission-Session-Id': sessionId},
    });
    if (r.status === 409) {
      sessionId = r.headers.get('X-Transmission-Session-Id') || '';
      continue;
    }
    if (!r.ok)
      throw new Error('HTTP ' + r.status);
    const reply = await r.json();
    if (reply.result !== 'success')
      throw new Error(reply.result);
    return reply.arguments;
  }
  throw new Error('no session id');
}

function say(text, ok) {
  const m = document.getElementById('message');
  m.textContent = text;
  m.className = ok ? 'ok' : '';
}

function bytes(n) {
  const units = ['B', 'kB', 'MB', 'GB', 'TB'];
  let i = 0;
  while (n >= 1000 && i < units.length - 1) {
    n /= 1000;
    i++;
  }
  return (i ? n.toFixed(1) : n) + ' ' + units[i];
}

function rate(n) {
  return n > 0 ? bytes(n) + '/s' : '';
}

function eta(s) {
  if (s < 0)
    return '';
  if (s < 60)
    return s + ' s';
  if (s < 3600)
    return Math.floor(s / 60) + ' min';
  if (s < 86400)
    return Math.floor(s / 3600) + ' h ' + Math.floor(s % 3600 / 60) + ' min';
  return Math.floor(s / 86400) + ' d';
}

function cell(row, text, cls) {
  const td = document.createElement('td');
  td.textContent = text;
  if (cls)
    td.className = cls;
  row.appendChild(td);
  return td;
}

function button(label, cls, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.className = cls;
  b.addEventListener('click', action);
  return b;
}

async function act(method, args, done) {
  try {
    await rpc(method, args);
    if (done)
      say(done, true);
  } catch (e) {
    say(method + ': ' + e.message);
  }
  refresh();
}

function render(torrents) {
  const tbody = document.querySelector('#torrents tbody');
  const rows = [];
  let down = 0;
  let up = 0;
  for (const t of torrents) {
    down += t.rateDownload;
    up += t.rateUpload;
    const tr = document.createElement('tr');
    tr.dataset.hash = t.hashString;
    tr.dataset.id = t.id;
    tr.dataset.status = t.status;
    tr.className = t.status === 0 ? 'stopped' : t.status === 6 ? 'seeding' : '';
    if (t.error)
      tr.className += ' error';
    cell(tr, t.name, 'name');
    const progress = cell(tr, '', 'progress');
    const bar = document.createElement('div');
    bar.className = 'bar';
    const fill = document.createElement('div');
    const pct = t.metadataPercentComplete < 1 ? 0 : Math.floor(t.percentDone * 1000) / 10;
    fill.style.width = pct + '%';
    const label = document.createElement('span');
    label.textContent = t.metadataPercentComplete < 1 ? 'getting info' : pct + ' %';
    bar.append(fill, label);
    progress.appendChild(bar);
    cell(tr, t.error ? t.errorString : statusNames[t.status] || '', 'status');
    cell(tr, rate(t.rateDownload), 'num down');
    cell(tr, rate(t.rateUpload), 'num up');
    cell(tr, eta(t.eta), 'num eta');
    cell(tr, t.metadataPercentComplete < 1 ? '' : bytes(t.totalSize), 'num size');
    cell(tr, t.uploadRatio < 0 ? '' : t.uploadRatio.toFixed(2), 'num ratio');
    const actions = cell(tr, '', 'actions');
    if (t.status === 0)
      actions.appendChild(button('Start', 'start', () => act('torrent-start', {ids: [t.hashString]})));
    else
      actions.appendChild(button('Stop', 'stop', () => act('torrent-stop', {ids: [t.hashString]})));
    actions.appendChild(button('Remove', 'remove', () => {
      if (!window.confirm('Remove "' + t.name + '" from the list?'))
        return;
      const data = window.confirm('Move its data to the Trash as well?');
      act('torrent-remove', {ids: [t.hashString], 'delete-local-data': data}, 'Removed ' + t.name);
    }));
    rows.push(tr);
  }
  tbody.replaceChildren(...rows);
  document.getElementById('empty').hidden = torrents.length > 0;
  document.getElementById('totals').textContent =
      torrents.length + ' torrents, down ' + (rate(down) || '0 B/s') + ', up ' + (rate(up) || '0 B/s');
}

async function refresh() {
  clearTimeout(refreshTimer);
  try {
    const a = await rpc('torrent-get', {fields: listFields});
    render(a.torrents);
  } catch (e) {
    say('The engine does not answer: ' + e.message);
  }
  refreshTimer = setTimeout(refresh, 2000);
}

async function loadLimits() {
  try {
    const s = await rpc('session-get', {fields: ['speed-limit-down', 'speed-limit-down-enabled',
                                                 'speed-limit-up', 'speed-limit-up-enabled']});
    document.getElementById('down-limit').value = s['speed-limit-down-enabled'] ? s['speed-limit-down'] : 0;
    document.getElementById('up-limit').value = s['speed-limit-up-enabled'] ? s['speed-limit-up'] : 0;
  } catch (e) {
    say('session-get: ' + e.message);
  }
}

function readBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function added(a) {
  const t = a['torrent-added'] || a['torrent-duplicate'];
  return t ? (a['torrent-added'] ? 'Added ' : 'Already there: ') + t.name : 'Added';
}

document.getElementById('add-file-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const input = document.getElementById('file');
  const paused = document.getElementById('add-paused').checked;
  for (const file of input.files) {
    try {
      const a = await rpc('torrent-add', {metainfo: await readBase64(file), paused: paused});
      say(added(a), true);
    } catch (e) {
      say(file.name + ': ' + e.message);
    }
  }
  input.value = '';
  refresh();
});

document.getElementById('add-link-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const input = document.getElementById('link');
  const link = input.value.trim();
  if (!link)
    return;
  try {
    const a = await rpc('torrent-add', {filename: link, paused: document.getElementById('add-paused').checked});
    say(added(a), true);
    input.value = '';
  } catch (e) {
    say(e.message);
  }
  refresh();
});

document.getElementById('limits-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const down = Math.max(0, Math.floor(Number(document.getElementById('down-limit').value) || 0));
  const up = Math.max(0, Math.floor(Number(document.getElementById('up-limit').value) || 0));
  const args = {'speed-limit-down-enabled': down > 0, 'speed-limit-up-enabled': up > 0};
  if (down > 0)
    args['speed-limit-down'] = down;
  if (up > 0)
    args['speed-limit-up'] = up;
  await act('session-set', args, 'Limits set');
  loadLimits();
});

loadLimits();
refresh();

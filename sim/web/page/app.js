// The live page of a running airbond-sim world. The picture is the simulator's own SVG (the one
// `run --svg` writes); every action is a command of the simulator, sent to /api/action.
'use strict';

let world = null;      // the latest state the simulator pushed
let selected = null;   // name of the selected node
let dragging = null;   // {name, group, startX, startY, dx, dy} while a node is dragged
let drawn = null;      // the SVG on the map

const $ = (id) => document.getElementById(id);

function show(text, ok) {
  const m = $('message');
  m.textContent = text;
  m.className = ok ? 'ok' : 'error';
}

async function act(body) {
  try {
    const res = await fetch('/api/action', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body),
    });
    const text = (await res.text()).trim();
    if (res.ok) show(`${body.node}: ${body.action} ${text}`, true);
    else show(`${body.node}: ${body.action} refused (${res.status}): ${text}`, false);
  } catch (e) {
    show(`the simulator does not answer: ${e}`, false);
  }
}

function nodeOf(name) {
  return world && world.nodes.find((n) => n.name === name);
}

function drawMap(force) {
  if (dragging || (world.svg === drawn && !force)) return;  // after a drop the next state redraws it
  drawn = world.svg;
  $('map').innerHTML = world.svg;
  for (const g of $('map').querySelectorAll('g.node')) {
    g.classList.toggle('selected', g.dataset.node === selected);
    g.addEventListener('pointerdown', startDrag);
  }
}

function svgPoint(svg, event) {
  const box = svg.getBoundingClientRect();
  return {x: (event.clientX - box.left) * svg.viewBox.baseVal.width / box.width,
          y: (event.clientY - box.top) * svg.viewBox.baseVal.height / box.height};
}

function startDrag(event) {
  const group = event.currentTarget;
  const svg = group.ownerSVGElement;
  const p = svgPoint(svg, event);
  dragging = {name: group.dataset.node, group, svg, startX: p.x, startY: p.y, dx: 0, dy: 0};
  group.setPointerCapture(event.pointerId);
  group.addEventListener('pointermove', moveDrag);
  group.addEventListener('pointerup', endDrag, {once: true});
  select(dragging.name);
}

function moveDrag(event) {
  const p = svgPoint(dragging.svg, event);
  dragging.dx = p.x - dragging.startX;
  dragging.dy = p.y - dragging.startY;
  dragging.group.setAttribute('transform', `translate(${dragging.dx} ${dragging.dy})`);
}

function endDrag() {
  const d = dragging;
  dragging = null;
  d.group.removeEventListener('pointermove', moveDrag);
  if (Math.hypot(d.dx, d.dy) < 3) return drawMap(true);  // a click, not a drag
  const scale = parseFloat(d.svg.dataset.scale);
  const node = nodeOf(d.name);
  const x = Math.round((node.x + d.dx / scale) * 10) / 10;
  const y = Math.round((node.y + d.dy / scale) * 10) / 10;
  act({node: d.name, action: 'move', x, y}).then(() => drawMap(true));
}

function select(name) {
  selected = name;
  for (const g of $('map').querySelectorAll('g.node')) g.classList.toggle('selected', g.dataset.node === name);
  fillPeers();
  drawPanel();
  loadLog();
}

function beat(b) {
  return b.count ? `${b.count}, last at ${b.last.toFixed(1)} s` : 'none';
}

function drawPanel() {
  const n = nodeOf(selected);
  $('hint').hidden = !!n;
  $('details').hidden = !n;
  if (!n) return;
  $('node-name').textContent = n.name;
  $('node-role').textContent = n.role;
  $('node-mac').textContent = n.mac;
  $('node-state').textContent = n.powered ? n.state : 'powered off';
  $('node-level').textContent = n.level ?? '-';
  $('node-parent').textContent = n.parent ?? '-';
  $('node-rssi').textContent = n.rssi === null ? '-' : `${n.rssi} dBm`;
  $('node-rootless').textContent = `${n.rootless_s} s`;
  $('node-paired').textContent = n.paired.join(', ') || '-';
  $('node-checks').textContent = beat(n.link_checks);
  $('node-announcements').textContent = beat(n.announcements);
  $('node-position').textContent = `${n.x} m, ${n.y} m`;
}

function fillPeers() {
  const peers = $('link-peer');
  peers.textContent = '';
  for (const n of world.nodes) {
    if (n.name === selected) continue;
    const o = document.createElement('option');
    o.value = o.textContent = n.name;
    peers.appendChild(o);
  }
}

async function loadLog() {
  if (!selected) return;
  const name = selected;
  const res = await fetch(`/api/nodes/${encodeURIComponent(name)}/log`);
  if (name !== selected) return;
  const lines = (await res.text()).split('\n');
  const log = $('node-log');
  log.textContent = lines.slice(-40).join('\n');
  log.scrollTop = log.scrollHeight;
}

function drawTimeline() {
  const items = world.events.map((e) => ({t: e.t, text: `${e.node}: ${e.event}`, event: true}))
    .concat(world.changes.map((c) => ({
      t: c.t,
      text: `${c.node}: level ${c.level ?? '-'}, parent ${c.parent ?? '-'}${c.rooted ? '' : ', not rooted'}`,
    })))
    .sort((a, b) => b.t - a.t).slice(0, 100);
  const list = $('timeline');
  list.textContent = '';
  for (const item of items) {
    const li = document.createElement('li');
    li.textContent = `[${item.t.toFixed(1)} s] ${item.text}`;
    if (item.event) li.className = 'event';
    list.appendChild(li);
  }
}

function update(state) {
  world = state;
  $('world').textContent = state.world;
  $('clock').textContent = `t = ${state.t} s`;
  $('rootless').textContent = `rootless ${state.rootless_s} s`;
  $('converged').textContent = state.converged_at === null ? 'not converged' : `converged at ${Math.round(state.converged_at)} s`;
  drawMap();
  drawPanel();
  drawTimeline();
}

function connect() {
  const events = new EventSource('/api/events');
  events.onmessage = (e) => update(JSON.parse(e.data));
  events.onerror = () => show('connection to the simulator lost; retrying', false);
  events.onopen = () => { if ($('message').textContent.startsWith('connection')) show('', true); };
}

document.addEventListener('DOMContentLoaded', () => {
  for (const b of document.querySelectorAll('button[data-action]')) {
    b.addEventListener('click', () => act({node: selected, action: b.dataset.action}));
  }
  $('link-form').addEventListener('submit', (e) => {
    e.preventDefault();
    act({node: selected, action: 'link', peer: $('link-peer').value, rssi: Number($('link-rssi').value)});
  });
  $('link-release').addEventListener('click', () => {
    act({node: selected, action: 'link', peer: $('link-peer').value, rssi: 'model'});
  });
  setInterval(loadLog, 3000);
  connect();
});

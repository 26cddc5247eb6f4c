// The simulator's live page in Debian's headless Chromium: a small running world, every node and
// its level on the page, "power off" on a level-2 camera with children, the children leaving and
// re-attaching elsewhere, and a screenshot that shows the nodes. Cleans up the world, the browser
// and its profile however it ends.
//   node live_page.test.mjs SIM_BINARY SCREENSHOT.png
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';

const [simBinary, screenshotPath] = process.argv.slice(2);
const kDeadlineMs = 300000;  // the whole test; the world ends by itself a minute later
const kSettleMs = 180000;    // building the tree, and healing it

// Recorder, two level-2 cameras and one camera that hears only those two: it takes the stronger
// one for its parent and the other once that one goes. nvr and cam3 are out of each other's reach.
const world = {
  name: 'webtest',
  radio: {links: [{a: 'nvr', b: 'cam1', rssi: -50}, {a: 'nvr', b: 'cam2', rssi: -52},
                  {a: 'cam1', b: 'cam3', rssi: -55}, {a: 'cam2', b: 'cam3', rssi: -62}]},
  nodes: [
    {name: 'nvr', role: 'recorder', x: 0, y: 0},
    {name: 'cam1', role: 'camera', x: 50, y: -25},
    {name: 'cam2', role: 'camera', x: 50, y: 25},
    {name: 'cam3', role: 'camera', x: 100, y: 0},
  ],
};
const names = world.nodes.map((n) => n.name);

const work = mkdtempSync(join(tmpdir(), 'airbond-web-'));
let sim = null;
let browser = null;

async function cleanUp() {
  if (browser) await browser.close().catch(() => {});
  browser = null;
  if (sim && sim.exitCode === null && sim.signalCode === null) {
    const ended = new Promise((done) => sim.once('exit', done));
    sim.kill('SIGTERM');
    await Promise.race([ended, new Promise((done) => setTimeout(done, 20000))]);
    if (sim.exitCode === null && sim.signalCode === null) sim.kill('SIGKILL');
  }
  rmSync(work, {recursive: true, force: true});
}

function fail(message) {
  throw new Error(message);
}

// Starts the world and resolves with its page's address once it prints it.
function startWorld() {
  const worldFile = join(work, 'world.json');
  writeFileSync(worldFile, JSON.stringify(world));
  sim = spawn(simBinary, ['run', worldFile, '--web', '127.0.0.1:0', '--timeout', String(kDeadlineMs / 1000 + 60)],
              {stdio: ['ignore', 'pipe', 'inherit']});
  let output = '';
  return new Promise((resolve, reject) => {
    sim.stdout.on('data', (chunk) => {
      output += chunk;
      const m = output.match(/live page at (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) resolve(m[1]);
    });
    sim.once('exit', (code) => reject(new Error(`airbond-sim ended (${code}) before its page was up:\n${output}`)));
  });
}

// What the map shows of each node: its state and level (from the simulator's SVG).
function mapNodes(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#map g.node')].map((g) => [g.dataset.node, {
    state: g.dataset.state, level: g.dataset.level, text: g.querySelector('text').textContent,
  }])));
}

async function parentShownFor(page, node) {
  await page.click(`#map g.node[data-node="${node}"]`);
  await page.waitForFunction((n) => document.getElementById('node-name').textContent === n, node);
  return page.textContent('#node-parent');
}

// Every camera of `cameras` attached under a chain to the recorder, with its level, on the map.
async function waitAttached(page, cameras, timeout) {
  await page.waitForFunction((list) => list.every((name) => {
    const g = document.querySelector(`#map g.node[data-node="${name}"]`);
    // 127 is what a camera advertises until it knows its place.
    return g && g.dataset.state === 'attached' && g.dataset.level !== '' && Number(g.dataset.level) < 127;
  }), cameras, {timeout, polling: 250});
}

// The screenshot decoded in the browser: at each node's centre, the colour of its role (or the
// white of a node that is off) must be there.
async function checkScreenshot(page, png) {
  // Found and measured in one go: the map is redrawn as the world changes.
  const centres = await page.evaluate(() => [...document.querySelectorAll('#map g.node')].map((g) => {
    const box = g.querySelector('circle:last-of-type').getBoundingClientRect();
    return {name: g.dataset.node, state: g.dataset.state, role: g.dataset.role,
            x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) + 6};
  }));
  const viewer = await browser.newPage();
  const pixels = await viewer.evaluate(async ({data, points}) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return {width: img.width, height: img.height,
            at: points.map((p) => Array.from(ctx.getImageData(p.x, p.y, 1, 1).data.slice(0, 3)))};
  }, {data: png.toString('base64'), points: centres});
  await viewer.close();
  const colours = {recorder: [0xc0, 0x39, 0x2b], camera: [0x24, 0x71, 0xa3]};
  centres.forEach((c, i) => {
    if (c.x < 0 || c.y < 0 || c.x >= pixels.width || c.y >= pixels.height) fail(`${c.name} lies outside the screenshot`);
    const want = c.state === 'off' ? [255, 255, 255] : colours[c.role];
    const got = pixels.at[i];
    if (want.some((v, k) => Math.abs(v - got[k]) > 24)) {
      fail(`${c.name} (${c.state}) is not in the screenshot: ${got} at ${c.x},${c.y}, expected ${want}`);
    }
  });
}

async function main() {
  if (!simBinary || !screenshotPath) fail('usage: node live_page.test.mjs SIM_BINARY SCREENSHOT.png');
  const url = await startWorld();
  // A fresh profile (--user-data-dir) in the test's own folder; Debian's browser, never a download.
  browser = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    viewport: {width: 1280, height: 900},
  });
  const page = await browser.newPage();
  await page.goto(url);

  // Every node on the map, then the tree built: every level on the page.
  await page.waitForFunction((n) => document.querySelectorAll('#map g.node').length === n, names.length);
  const shown = Object.keys(await mapNodes(page)).sort();
  if (JSON.stringify(shown) !== JSON.stringify([...names].sort())) fail(`the map shows ${shown}`);
  await waitAttached(page, ['cam1', 'cam2', 'cam3'], kSettleMs);
  const built = await mapNodes(page);
  for (const name of names) {
    if (!built[name].level || built[name].text !== built[name].level) fail(`${name} shows no level: ${JSON.stringify(built[name])}`);
  }
  console.log(`tree built: ${JSON.stringify(built)}`);

  // The level-2 camera cam3 hangs under, powered off from the page.
  if (built.cam3.level !== '3') fail(`cam3 is at level ${built.cam3.level}, not below a level-2 camera`);
  const parent = await parentShownFor(page, 'cam3');
  if (built[parent]?.level !== '2') fail(`cam3's parent ${parent} is not a level-2 camera`);
  await page.click(`#map g.node[data-node="${parent}"]`);
  await page.waitForFunction((n) => document.getElementById('node-name').textContent === n, parent);
  await page.click('button[data-action="power-off"]');
  await page.waitForFunction(() => document.getElementById('message').className === 'ok');
  await page.waitForFunction((n) => document.querySelector(`#map g.node[data-node="${n}"]`).dataset.state === 'off',
                             parent, {timeout: 10000});

  // Its child leaves and comes back under the other level-2 camera.
  await page.waitForFunction(() => document.querySelector('#map g.node[data-node="cam3"]').dataset.state !== 'attached',
                             null, {timeout: 10000, polling: 50});
  console.log(`cam3 left the tree: ${(await mapNodes(page)).cam3.state}`);
  await waitAttached(page, ['cam3'], kSettleMs);
  const newParent = await parentShownFor(page, 'cam3');
  if (newParent === parent || newParent === '-') fail(`cam3 did not re-attach elsewhere (parent ${newParent})`);
  console.log(`${parent} powered off from the page; cam3 re-attached under ${newParent}`);

  // A refused action shows its reason and changes nothing.
  await page.click(`#map g.node[data-node="${parent}"]`);
  await page.waitForFunction((n) => document.getElementById('node-name').textContent === n, parent);
  await page.click('button[data-action="kill-hostapd"]');
  await page.waitForFunction(() => document.getElementById('message').className === 'error');
  const refusal = await page.textContent('#message');
  if (!refusal.includes('409') || !refusal.includes('powered off')) fail(`refusal shown as: ${refusal}`);

  await page.click('#map g.node[data-node="cam3"]');
  await page.waitForTimeout(500);
  const png = await page.screenshot({path: screenshotPath});
  await checkScreenshot(page, png);
  console.log(`screenshot ${screenshotPath} shows every node`);

  // Dragging a node moves it in the world; a link's signal is fixed from the panel.
  const box = await page.locator('#map g.node[data-node="cam3"] circle').first().boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 - 60, box.y + box.height / 2 + 30, {steps: 5});
  await page.mouse.up();
  await page.waitForFunction(() => /^cam3: move done/.test(document.getElementById('message').textContent));
  await page.waitForFunction(() => document.getElementById('node-position').textContent !== '100 m, 0 m');
  const moved = await page.textContent('#node-position');
  const [mx, my] = moved.split(',').map(parseFloat);
  if (!(mx < 100 && my > 0)) fail(`cam3 dragged left and down, now at ${moved}`);
  await page.selectOption('#link-peer', 'cam2');
  await page.fill('#link-rssi', '-58');
  await page.click('#link-form button[type="submit"]');
  await page.waitForFunction(() => /^cam3: link done/.test(document.getElementById('message').textContent));
  console.log(`cam3 dragged to ${moved}; its link to cam2 fixed at -58 dBm`);
}

const deadline = setTimeout(() => {
  console.error(`the test did not end within ${kDeadlineMs / 1000} s`);
  cleanUp().finally(() => process.exit(1));
}, kDeadlineMs);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => cleanUp().finally(() => process.exit(1)));

let failed = false;
try {
  await main();
  console.log('1 passed, 0 failed');
} catch (e) {
  failed = true;
  console.error(e.stack || String(e));
  console.log('0 passed, 1 failed');
} finally {
  await cleanUp();
  clearTimeout(deadline);
}
process.exit(failed ? 1 : 0);

'use strict';
// The page of bandsway-plot: a collection's heatmap, drawn from the data
// that the page carries, with names on hover, a search, and a panel of a
// file's curves, its audio and its nearest files.
//
// Every name reaches the page as text (textContent), never as markup: a
// file may be called "<img src=x onerror=...>".

(() => {
const COLUMNS = 256; // the grid's columns per curve, from 0 to 2 Hz
const CURVES = ['sum', 'tilt', 'alt'];
const GRID = COLUMNS * CURVES.length;
const VECTOR = 192; // bandsway-near's vector: 3 curves of 64 columns
const BLANK = 255; // a column past the row's highest rate
const ONE = 254; // the code of a row's peak
const VECTOR_ONE = 32767; // a vector value of 1, in 16 bits
const NEAREST = 10;
const GAP = 16; // pixels between the panels
const MARK = 8; // the strip left of the panels that marks rows
const WIDTH = MARK + CURVES.length * COLUMNS + (CURVES.length - 1) * GAP;
const ZOOMS = ['fit', 1, 2, 4, 8, 16]; // pixels per row, or all in view
// viridis, as the collection picture draws it.
const STOPS = ['#440154', '#482475', '#414487', '#355f8d', '#2a788e', '#21918c',
  '#22a884', '#44bf70', '#7ad151', '#bddf26', '#fde725'];

const $ = (id) => document.getElementById(id);
const state = {
  rows: 0, heat: null, vectors: null, order: null, meta: null, lower: null,
  shown: null, // the rows in view, in order
  place: null, // each row's place in shown, or -1
  found: null, // each row: 1 when its path holds the search
  px: 1, height: 400, selected: -1, nearest: [], playing: -1,
};

function colours() {
  const rgb = STOPS.map((s) => [1, 3, 5].map((i) => parseInt(s.substr(i, 2), 16)));
  const lut = new Uint8Array(256 * 3);
  for (let code = 0; code <= ONE; code++) {
    const t = code / ONE * (STOPS.length - 1);
    const i = Math.min(Math.floor(t), STOPS.length - 2);
    for (let c = 0; c < 3; c++)
      lut[code * 3 + c] = Math.round(rgb[i][c] + (rgb[i + 1][c] - rgb[i][c]) * (t - i));
  }
  lut.fill(255, BLANK * 3); // blank: the background
  return lut;
}
const LUT = colours();

// The data: base64 of one zlib stream (undone by the browser's own
// DecompressionStream), holding the names and the order as JSON, ended by a
// NUL, then the grids and the vectors.
async function load() {
  const text = $('data').textContent.trim();
  let bytes;
  if (Uint8Array.fromBase64) {
    bytes = Uint8Array.fromBase64(text);
  } else {
    const bin = atob(text);
    bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  }
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  const raw = new Uint8Array(await new Response(stream).arrayBuffer());
  const end = raw.indexOf(0);
  state.meta = JSON.parse(new TextDecoder().decode(raw.subarray(0, end)));
  const n = state.meta.path.length;
  state.rows = n;
  state.order = Uint32Array.from(state.meta.order);
  // Each curve's codes come as differences from the one before, and each
  // vector as its low bytes, then its high bytes: deflate packs them tighter.
  const heat = raw.subarray(end + 1, end + 1 + n * GRID);
  for (let i = 0; i < heat.length; i++)
    if (i % COLUMNS) heat[i] += heat[i - 1];
  state.heat = heat;
  const v = new Uint16Array(n * VECTOR);
  for (let r = 0, o = end + 1 + n * GRID; r < n; r++, o += 2 * VECTOR)
    for (let i = 0; i < VECTOR; i++) v[r * VECTOR + i] = raw[o + i] | raw[o + VECTOR + i] << 8;
  state.vectors = v;
}

// The rows (places in shown) that pixel row y of the heatmap covers.
function rowsAt(y) {
  const top = $('scroller').scrollTop + y;
  const a = Math.floor(top / state.px);
  const b = Math.max(a + 1, Math.floor((top + 1) / state.px));
  return [a, Math.min(b, state.shown.length)];
}

function layout() {
  const zoom = $('zoom').value;
  const n = state.shown.length;
  state.height = Math.max(240, Math.min(4000, window.innerHeight - 230));
  if (zoom !== 'fit') state.px = Number(zoom);
  else if (n > state.height) state.px = state.height / n; // rows averaged
  else state.px = Math.min(16, Math.max(1, Math.floor(state.height / Math.max(n, 1))));
  // A few rows take only the height they need.
  const total = Math.ceil(n * state.px);
  state.height = Math.max(1, Math.min(state.height, total));
  const heat = $('heat');
  heat.width = WIDTH;
  heat.height = state.height;
  $('scroller').style.height = state.height + 'px';
  $('scroller').style.width = WIDTH + 'px';
  $('spacer').style.height = Math.max(0, total - state.height) + 'px';
}

function draw() {
  const canvas = $('heat');
  const ctx = canvas.getContext('2d');
  const img = ctx.createImageData(WIDTH, state.height);
  const d = img.data;
  const heat = state.heat;
  d.fill(255);
  const sum = new Uint32Array(GRID);
  const count = new Uint32Array(GRID);
  const line = new Uint8Array(GRID);
  let last = -1;
  let found = false;
  let selected = false;
  for (let y = 0; y < state.height; y++) {
    const [a, b] = rowsAt(y);
    if (a >= state.shown.length) break;
    if (a !== last) {
      sum.fill(0);
      count.fill(0);
      found = false;
      selected = false;
      for (let i = a; i < b; i++) {
        const r = state.shown[i];
        found = found || state.found[r] === 1;
        selected = selected || r === state.selected;
        for (let c = 0, o = r * GRID; c < GRID; c++, o++) {
          const code = heat[o];
          if (code !== BLANK) { sum[c] += code; count[c]++; }
        }
      }
      for (let c = 0; c < GRID; c++) line[c] = count[c] ? Math.round(sum[c] / count[c]) : BLANK;
      last = a;
    }
    const base = y * WIDTH * 4;
    for (let k = 0; k < CURVES.length; k++) {
      const x0 = MARK + k * (COLUMNS + GAP);
      for (let c = 0; c < COLUMNS; c++) {
        const code = line[k * COLUMNS + c];
        const o = base + (x0 + c) * 4;
        d[o] = LUT[code * 3];
        d[o + 1] = LUT[code * 3 + 1];
        d[o + 2] = LUT[code * 3 + 2];
      }
    }
    const mark = selected ? [0, 0, 0] : found ? [220, 30, 30] : null;
    if (mark)
      for (let x = 0; x < MARK - 2; x++) d.set(mark, base + x * 4);
  }
  ctx.putImageData(img, 0, 0);
}

// The panels' names above them, and their rate axes below.
function drawFrame() {
  const names = $('names');
  const axis = $('axis');
  names.width = axis.width = WIDTH;
  const top = names.getContext('2d');
  const ctx = axis.getContext('2d');
  top.font = ctx.font = '12px sans-serif';
  top.textAlign = ctx.textAlign = 'center';
  ctx.strokeStyle = '#444';
  for (let k = 0; k < CURVES.length; k++) {
    const x0 = MARK + k * (COLUMNS + GAP);
    top.fillText(CURVES[k], x0 + COLUMNS / 2, 13);
    for (let hz = 0; hz <= 2; hz += 0.5) {
      const x = x0 + Math.min(COLUMNS - 0.5, hz / 2 * COLUMNS + 0.5);
      ctx.beginPath();
      ctx.moveTo(x, 0);
      ctx.lineTo(x, 5);
      ctx.stroke();
      ctx.fillText(String(hz), x, 17);
    }
    ctx.fillText('Hz (faster rates fold back)', x0 + COLUMNS / 2, 31);
  }
  const ramp = $('ramp').getContext('2d');
  for (let x = 0; x < 160; x++) {
    const code = Math.round(x / 159 * ONE) * 3;
    ramp.fillStyle = `rgb(${LUT[code]},${LUT[code + 1]},${LUT[code + 2]})`;
    ramp.fillRect(x, 0, 1, 10);
  }
}

// The rates of the three highest peaks of row r's sum curve, on the grid,
// from the column of its third value on (its lowest two carry the file's
// level rather than its swing), as the rows are scaled: a peak is a column
// above the one before it and not below the one after it.
function peaksText(r) {
  const chunks = state.meta.chunks[r];
  const xmax = 4 * (Math.floor(chunks / 2) - 1) / chunks;
  const from = Math.max(1, Math.ceil(2 * xmax / 255 * COLUMNS / 2 - 0.5));
  const row = state.heat.subarray(r * GRID, r * GRID + COLUMNS);
  const peaks = [];
  for (let c = from; c < COLUMNS && row[c] !== BLANK; c++) {
    const next = c + 1 < COLUMNS && row[c + 1] !== BLANK ? row[c + 1] : -1;
    if (row[c] > 0 && (c === from || row[c] > row[c - 1]) && row[c] >= next) peaks.push(c);
  }
  peaks.sort((a, b) => row[b] - row[a] || a - b);
  const hz = peaks.slice(0, 3).map((c) => ((c + 0.5) * 2 / COLUMNS).toFixed(2));
  return hz.length ? `peaks of the sum at ${hz.join(', ')} Hz` : 'no peak';
}

function lengthText(r) {
  return `${state.meta.seconds[r]} s, ${state.meta.chunks[r]} chunks`;
}

function textLine(cls, text) {
  const div = document.createElement('div');
  div.className = cls;
  div.textContent = text;
  return div;
}

function hover(e) {
  const tip = $('tip');
  const y = Math.floor(e.clientY - $('heat').getBoundingClientRect().top);
  const [a] = rowsAt(y);
  if (y < 0 || a >= state.shown.length) { tip.hidden = true; return; }
  const r = state.shown[a];
  tip.replaceChildren(textLine('path', state.meta.path[r]), textLine('', lengthText(r)),
    textLine('', peaksText(r)));
  tip.hidden = false;
  tip.style.left = Math.min(e.clientX + 14, window.innerWidth - tip.offsetWidth - 4) + 'px';
  tip.style.top = (e.clientY + 14) + 'px';
}

// The NEAREST rows most like row r, by the dot products of their 16-bit
// vectors, exact in integers as bandsway-near's, and the same distances:
// 1 - dot / 32767^2. Rows with r's path are left out; of rows as near, the
// earlier in the table comes first, as there.
function nearest(r) {
  const v = state.vectors;
  const q = v.subarray(r * VECTOR, (r + 1) * VECTOR);
  const own = state.meta.path[r];
  const best = [];
  for (let s = 0; s < state.rows; s++) {
    let dot = 0;
    for (let i = 0, o = s * VECTOR; i < VECTOR; i++, o++) dot += q[i] * v[o];
    if (best.length === NEAREST && dot <= best[NEAREST - 1][0]) continue;
    if (state.meta.path[s] === own) continue;
    let at = best.length;
    while (at > 0 && best[at - 1][0] < dot) at--;
    best.splice(at, 0, [dot, s]);
    if (best.length > NEAREST) best.pop();
  }
  const one = VECTOR_ONE * VECTOR_ONE;
  return best.map(([dot, s]) => [Math.min(1, Math.max(0, 1 - dot / one)), s]);
}

function drawCurves(r) {
  const canvas = $('curves');
  const ctx = canvas.getContext('2d');
  const w = canvas.width;
  const h = canvas.height / CURVES.length;
  const left = 34;
  const right = w - 10;
  ctx.clearRect(0, 0, w, canvas.height);
  ctx.font = '11px sans-serif';
  for (let k = 0; k < CURVES.length; k++) {
    const top = k * h + 14;
    const bottom = (k + 1) * h - 18;
    const x = (c) => left + (c + 0.5) / COLUMNS * (right - left);
    const y = (code) => bottom - code / ONE * (bottom - top);
    ctx.fillStyle = '#222';
    ctx.textAlign = 'left';
    ctx.fillText(CURVES[k], left, top - 3);
    ctx.strokeStyle = '#bbb';
    ctx.strokeRect(left, top, right - left, bottom - top);
    ctx.textAlign = 'center';
    for (let hz = 0; hz <= 2; hz += 0.5) ctx.fillText(String(hz), left + hz / 2 * (right - left), bottom + 12);
    ctx.textAlign = 'right';
    ctx.fillText('1', left - 4, top + 8);
    ctx.fillText('0', left - 4, bottom);
    ctx.strokeStyle = '#1f4e9e';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    let drawing = false;
    for (let c = 0; c < COLUMNS; c++) {
      const code = state.heat[r * GRID + k * COLUMNS + c];
      if (code === BLANK) { drawing = false; continue; }
      if (drawing) ctx.lineTo(x(c), y(code));
      else ctx.moveTo(x(c), y(code));
      drawing = true;
    }
    ctx.stroke();
    ctx.lineWidth = 1;
  }
  ctx.textAlign = 'right';
  ctx.fillText('Hz; each curve scaled to its peak', right, canvas.height - 2);
}

function play(i) {
  const list = $('near').children;
  for (const li of list) li.classList.remove('playing');
  state.playing = i;
  const r = state.nearest[i][1];
  list[i].classList.add('playing');
  const player = $('player');
  player.src = state.meta.src[r];
  player.play().catch(() => {}); // a refusal to play unasked is no fault
}

function openRow(r) {
  state.selected = r;
  $('panel').hidden = false;
  $('file').textContent = state.meta.path[r];
  $('facts').textContent = `${lengthText(r)}; ${peaksText(r)}`;
  drawCurves(r);
  state.playing = -1;
  $('player').src = state.meta.src[r];
  state.nearest = nearest(r);
  const items = state.nearest.map(([dist, s], i) => {
    const li = document.createElement('li');
    const d = document.createElement('span');
    d.className = 'dist';
    d.textContent = dist.toFixed(4);
    const go = document.createElement('button');
    go.type = 'button';
    go.title = 'play';
    go.className = 'play';
    go.textContent = '\u25b6';
    go.addEventListener('click', () => play(i));
    const name = document.createElement('button');
    name.type = 'button';
    name.className = 'name';
    name.textContent = state.meta.path[s];
    name.addEventListener('click', () => { openRow(s); reveal(s); });
    li.append(d, go, name);
    return li;
  });
  $('near').replaceChildren(...items);
  draw();
}

// Scrolls row r into view, when it is shown.
function reveal(r) {
  const at = state.place[r];
  if (at < 0) return;
  const scroller = $('scroller');
  const y = at * state.px;
  if (y < scroller.scrollTop || y + state.px > scroller.scrollTop + state.height)
    scroller.scrollTop = Math.max(0, y - state.height / 2);
}

function search() {
  const q = $('search').value.toLowerCase();
  const n = state.rows;
  if (!state.lower) state.lower = state.meta.path.map((p) => p.toLowerCase());
  state.found = new Uint8Array(n);
  let count = 0;
  if (q)
    for (let r = 0; r < n; r++)
      if (state.lower[r].includes(q)) { state.found[r] = 1; count++; }
  state.shown = q && $('keep').checked ? state.order.filter((r) => state.found[r]) : state.order;
  state.place = new Int32Array(n).fill(-1);
  state.shown.forEach((r, i) => { state.place[r] = i; });
  const files = n === 1 ? 'file' : 'files';
  $('count').textContent = q ? `${count} of ${n} ${files} found` : `${n} ${files}`;
  $('count').dataset.found = String(q ? count : n);
  layout();
  draw();
}

async function start() {
  try {
    await load();
  } catch (e) {
    $('count').textContent = `cannot read the page's data: ${e.message}`;
    throw e;
  }
  const title = `${state.meta.table}: ${state.rows} ${state.rows === 1 ? 'file' : 'files'}`;
  $('title').textContent = title;
  document.title = title;
  for (const z of ZOOMS) {
    const o = document.createElement('option');
    o.value = String(z);
    o.textContent = z === 'fit' ? 'all in view' : `${z} px each`;
    $('zoom').append(o);
  }
  drawFrame();
  search();
  const heat = $('heat');
  heat.addEventListener('mousemove', hover);
  heat.addEventListener('mouseleave', () => { $('tip').hidden = true; });
  heat.addEventListener('click', (e) => {
    const [a] = rowsAt(Math.floor(e.clientY - heat.getBoundingClientRect().top));
    if (a < state.shown.length) openRow(state.shown[a]);
  });
  $('scroller').addEventListener('scroll', () => requestAnimationFrame(draw));
  $('search').addEventListener('input', search);
  $('keep').addEventListener('change', search);
  $('zoom').addEventListener('change', () => { layout(); draw(); });
  window.addEventListener('resize', () => { layout(); draw(); });
  $('close').addEventListener('click', () => {
    $('panel').hidden = true;
    $('player').pause();
    state.selected = -1;
    draw();
  });
  // The nearest play in turn: each, once ended, starts the next.
  $('player').addEventListener('ended', () => {
    if (state.playing >= 0 && state.playing + 1 < state.nearest.length) play(state.playing + 1);
  });
  document.body.dataset.ready = String(Math.round(performance.now()));
}

start();
})();

// Face mesh labels (478 points per face) of every image in a folder, from the offline mesh teacher.
// usage: node label_mesh.js IMAGES_DIR OUT_FILE [NAME ...]
const fs = require('fs');
const path = require('path');
const jpeg = require('jpeg-js');
const { PNG } = require('pngjs');

const root = path.join(__dirname, 'node_modules/@vladmandic/human');
const wasmRoot = path.join(__dirname, 'node_modules/@tensorflow/tfjs-backend-wasm');
const H = require(path.join(root, 'dist/human.node-wasm.js'));

// Node's fetch does not serve file:// URLs.
const realFetch = globalThis.fetch;
globalThis.fetch = async (url, opts) => {
  const u = typeof url === 'string' ? url : url.url;
  if (u.startsWith('file://')) {
    const data = fs.readFileSync(new URL(u));
    return new Response(data, { status: 200, headers: { 'Content-Type': u.endsWith('.json') ? 'application/json' : 'application/octet-stream' } });
  }
  return realFetch(url, opts);
};

function decode(file) {
  const buf = fs.readFileSync(file);
  const ext = path.extname(file).toLowerCase();
  if (ext === '.jpg' || ext === '.jpeg') {
    const img = jpeg.decode(buf, { useTArray: true, formatAsRGBA: true });
    return { w: img.width, h: img.height, rgba: img.data };
  }
  if (ext === '.png') {
    const img = PNG.sync.read(buf);
    return { w: img.width, h: img.height, rgba: img.data };
  }
  if (ext === '.pgm') {
    const text = buf.toString('latin1');
    const m = /^P5\s+(?:#.*\s+)*(\d+)\s+(\d+)\s+(\d+)\s/.exec(text);
    if (!m) throw new Error('bad pgm ' + file);
    const w = +m[1], h = +m[2], off = m[0].length;
    const rgba = new Uint8Array(w * h * 4);
    for (let i = 0; i < w * h; i++) {
      const v = buf[off + i];
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = v;
      rgba[4 * i + 3] = 255;
    }
    return { w, h, rgba };
  }
  throw new Error('unknown image type ' + file);
}

async function main() {
  const [dir, out, ...names] = process.argv.slice(2);
  const human = new H.Human({
    backend: 'wasm',
    modelBasePath: 'file://' + path.join(root, 'models') + '/',
    wasmPath: 'file://' + path.join(wasmRoot, 'dist') + '/',
    debug: false,
    face: {
      enabled: true,
      detector: { maxDetected: 8, rotation: true, minConfidence: 0.3 },
      mesh: { enabled: true },
      iris: { enabled: true },
      attention: { enabled: false },
      description: { enabled: false },
      emotion: { enabled: false },
      antispoof: { enabled: false },
      liveness: { enabled: false },
    },
    body: { enabled: false }, hand: { enabled: false }, object: { enabled: false },
    gesture: { enabled: false }, segmentation: { enabled: false }, filter: { enabled: false },
  });
  await human.load();
  const files = names.length ? names : fs.readdirSync(dir).filter((f) => /\.(jpe?g|png|pgm)$/i.test(f)).sort();
  const lines = [];
  for (const f of files) {
    const img = decode(path.join(dir, f));
    const rgb = new Int32Array(img.w * img.h * 3);
    for (let i = 0; i < img.w * img.h; i++) {
      rgb[3 * i] = img.rgba[4 * i]; rgb[3 * i + 1] = img.rgba[4 * i + 1]; rgb[3 * i + 2] = img.rgba[4 * i + 2];
    }
    const t = human.tf.tensor3d(rgb, [img.h, img.w, 3], 'int32');
    const res = await human.detect(t);
    human.tf.dispose(t);
    for (const face of res.face) {
      if (!face.mesh || face.mesh.length < 468) continue;
      const pts = face.mesh.map((p) => p[0].toFixed(1) + ' ' + p[1].toFixed(1)).join(' ');
      const b = face.box.map((v) => v.toFixed(1)).join(' ');
      const angle = face.rotation && face.rotation.angle ? [face.rotation.angle.roll, face.rotation.angle.yaw, face.rotation.angle.pitch].map((v) => (v * 180 / Math.PI).toFixed(1)).join(' ') : '0 0 0';
      lines.push(`${f} ${face.score.toFixed(3)} ${b} ${angle} ${face.mesh.length} ${pts}`);
    }
    process.stderr.write(`${f}: ${res.face.length} faces\n`);
  }
  fs.writeFileSync(out, lines.join('\n') + (lines.length ? '\n' : ''));
}

main().catch((e) => { console.error(e); process.exit(1); });

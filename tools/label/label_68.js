// 68-point face landmarks of every image in a folder, from the offline 68-point teacher (a second
// teacher to cross-check the mesh labels with).
// usage: node label_68.js IMAGES_DIR OUT_FILE [NAME ...]
// One line per face found: image name, score, box (x y w h), 68, then 68 x y pairs in image pixels.
const fs = require('fs');
const path = require('path');
const Module = require('module');
const jpeg = require('jpeg-js');

// The teacher's Node build asks for the umbrella tfjs package; the core, converter and backends
// installed for the mesh teacher make it up.
const tf = Object.assign({}, require('@tensorflow/tfjs-core'), require('@tensorflow/tfjs-converter'));
require('@tensorflow/tfjs-backend-cpu');
const wasm = require('@tensorflow/tfjs-backend-wasm');
// The chained tensor methods the umbrella package would add: every op as a method of its first
// argument, and the reshaping shorthands.
const proto = tf.Tensor.prototype;
for (const [name, fn] of Object.entries(tf)) {
  if (typeof fn === 'function' && !(name in proto) && /^[a-z]/.test(name)) {
    proto[name] = function (...args) { return fn(this, ...args); };
  }
}
proto.as1D = function () { return tf.reshape(this, [this.size]); };
proto.as2D = function (a, b) { return tf.reshape(this, [a, b]); };
proto.as3D = function (a, b, c) { return tf.reshape(this, [a, b, c]); };
proto.as4D = function (a, b, c, d) { return tf.reshape(this, [a, b, c, d]); };
proto.asType = function (dtype) { return tf.cast(this, dtype); };
proto.toFloat = function () { return tf.cast(this, 'float32'); };
proto.toInt = function () { return tf.cast(this, 'int32'); };
const load = Module._load;
Module._load = function (request, parent, isMain) {
  if (request === '@tensorflow/tfjs') return tf;
  return load.call(this, request, parent, isMain);
};
const root = path.join(__dirname, 'node_modules/@vladmandic/face-api');
const faceapi = require(path.join(root, 'dist/face-api.node-wasm.js'));

function decode(file) {
  const img = jpeg.decode(fs.readFileSync(file), { useTArray: true, formatAsRGBA: false });
  return { w: img.width, h: img.height, rgb: img.data };
}

async function main() {
  const [dir, out, ...names] = process.argv.slice(2);
  if (!dir || !out) {
    console.error('usage: node label_68.js IMAGES_DIR OUT_FILE [NAME ...]');
    process.exit(2);
  }
  wasm.setWasmPaths(path.join(__dirname, 'node_modules/@tensorflow/tfjs-backend-wasm/dist') + '/');
  await tf.setBackend('wasm');
  await tf.ready();
  const models = path.join(root, 'model');
  await faceapi.nets.ssdMobilenetv1.loadFromDisk(models);
  await faceapi.nets.faceLandmark68Net.loadFromDisk(models);
  const files = names.length ? names : fs.readdirSync(dir).filter((f) => /\.jpe?g$/i.test(f)).sort();
  const lines = [];
  for (const name of files) {
    const img = decode(path.join(dir, name));
    const input = tf.tensor3d(img.rgb, [img.h, img.w, 3], 'int32');
    const faces = await faceapi
      .detectAllFaces(input, new faceapi.SsdMobilenetv1Options({ minConfidence: 0.3, maxResults: 8 }))
      .withFaceLandmarks();
    input.dispose();
    for (const f of faces) {
      const b = f.detection.box;
      const pts = f.landmarks.positions.map((p) => p.x.toFixed(2) + ' ' + p.y.toFixed(2)).join(' ');
      lines.push([name, f.detection.score.toFixed(3), b.x.toFixed(1), b.y.toFixed(1), b.width.toFixed(1),
        b.height.toFixed(1), f.landmarks.positions.length, pts].join(' '));
    }
  }
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, lines.join('\n') + (lines.length ? '\n' : ''));
  console.log(`images ${files.length}, faces ${lines.length}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

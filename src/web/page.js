// The page around the analyzer (put in front of emscripten's loader, so `Module` is the
// program's). It reads the address, prepares the input (the microphone, a sound file decoded by
// the browser), starts the program with its command line (page.cpp: `live SIGNAL` or
// `render OPTIONS`), and gives it what the web backend asks for: the picture into the canvas,
// the keys, the 60 Hz beat on the browser's animation frames, the captured samples.
(function () {
  'use strict';
  const HostRate = 5550;  // the host's samples a second
  const TickMs = 1000 / 60;
  // A frame may come this much before its tick: the animation frames of a 60 Hz display
  // arrive with some jitter around the ticks.
  const TickSlackMs = 2;
  const params = new URLSearchParams(location.search);
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d');
  const status = document.getElementById('status');
  const logArea = document.getElementById('log');
  const result = document.getElementById('result');
  let image = context.createImageData(canvas.width, canvas.height);
  let mode = 'live';

  function log(text) {
    // A progress line rewritten with carriage returns shows its last state.
    const parts = String(text).split('\r');
    logArea.textContent += parts[parts.length - 1] + '\n';
  }
  Module.print = log;
  Module.printErr = log;

  // ---- The picture ----

  // The largest whole number of device pixels per screen pixel that fits the window.
  function fitCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const room = Math.max(1, Math.floor(Math.min(
        (window.innerWidth - 16) * ratio / canvas.width,
        (window.innerHeight - 140) * ratio / canvas.height)));
    canvas.style.width = (canvas.width * room / ratio) + 'px';
    canvas.style.height = (canvas.height * room / ratio) + 'px';
  }
  window.addEventListener('resize', fitCanvas);
  fitCanvas();

  Module.ombravelShow = function (rgba, width, height) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      image = context.createImageData(width, height);
      fitCanvas();
    }
    image.data.set(rgba);
    context.putImageData(image, 0, 0);
  };

  // ---- The beat: tick k at start + k / 60 s, taken on the first animation frame after it ----

  let tickStart = null;
  let tickIndex = 0;
  let tickWaiter = null;
  function onAnimationFrame(now) {
    if (tickStart === null) tickStart = now;
    if (now + TickSlackMs < tickStart + (tickIndex + 1) * TickMs) {
      requestAnimationFrame(onAnimationFrame);
      return;
    }
    // A waiter that fell behind (a hidden page) skips the ticks it missed.
    tickIndex = Math.max(tickIndex + 1, Math.floor((now + TickSlackMs - tickStart) / TickMs));
    const waiter = tickWaiter;
    tickWaiter = null;
    waiter();
  }
  Module.ombravelNextTick = function (resolve) {
    tickWaiter = resolve;
    requestAnimationFrame(onAnimationFrame);
  };

  // ---- Keys: small codes that web.cpp turns into BIOS key words ----

  const KeyClass = {Esc: 1, Enter: 2, PadEnter: 3, PadPlus: 4, PadMinus: 5, Up: 6, Down: 7,
    Left: 8, Right: 9, Function: 10, CtrlBreak: 11, Character: 12};
  const Shift = 0x80;
  const keyQueue = [];
  Module.ombravelTakeKey = () => (keyQueue.length > 0 ? keyQueue.shift() : -1);

  function keyCode(event) {
    const at = klass => klass << 8;
    switch (event.code) {
      case 'NumpadAdd': return at(KeyClass.PadPlus);
      case 'NumpadSubtract': return at(KeyClass.PadMinus);
      case 'NumpadEnter': return at(KeyClass.PadEnter);
    }
    switch (event.key) {
      case 'Escape': return at(KeyClass.Esc);
      case 'Enter': return at(KeyClass.Enter);
      case 'ArrowUp': return at(KeyClass.Up);
      case 'ArrowDown': return at(KeyClass.Down);
      case 'ArrowLeft': return at(KeyClass.Left);
      case 'ArrowRight': return at(KeyClass.Right);
      case 'Pause':
      case 'Cancel':
        return event.ctrlKey ? at(KeyClass.CtrlBreak) : null;
    }
    const f = /^F([1-9]|1[0-2])$/.exec(event.key);
    if (f) return at(KeyClass.Function) | Number(f[1]) | (event.shiftKey ? Shift : 0);
    if (event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey) {
      const c = event.key.charCodeAt(0);
      if (c >= 0x20 && c < 0x7F) return at(KeyClass.Character) | c;
    }
    return null;
  }

  document.addEventListener('keydown', event => {
    if (mode !== 'live' || event.target instanceof HTMLInputElement) return;
    const code = keyCode(event);
    if (code === null) return;
    keyQueue.push(code);
    event.preventDefault();
  });

  const ButtonCodes = {
    'Esc': KeyClass.Esc << 8,
    'F11': (KeyClass.Function << 8) | 11,
  };
  for (const button of document.querySelectorAll('#keys button[data-key]')) {
    const key = button.dataset.key;
    const code = ButtonCodes[key] ?? ((KeyClass.Character << 8) | key.charCodeAt(0));
    button.addEventListener('click', () => {
      keyQueue.push(code);
      canvas.focus();
    });
  }

  // ---- Files: screenshots out, the PNG button ----

  function download(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], {type}));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  Module.ombravelShots = [];
  Module.ombravelScreenshot = function (path, name) {
    const bytes = FS.readFile(path);
    Module.ombravelShots.push({name, bytes});
    status.textContent = 'saved ' + name;
    download(name, bytes, 'image/x-pcx');
  };

  // A call into the program while its frame loop sleeps. (Not through ccall: with Asyncify it
  // would wait for the frame loop, that is the program, to end.)
  function callProgram(name, text) {
    const bytes = new TextEncoder().encode(text + '\0');
    const at = Module._malloc(bytes.length);
    HEAPU8.set(bytes, at);
    try {
      return Module['_' + name](at);
    } finally {
      Module._free(at);
    }
  }

  let pngCount = 0;
  document.getElementById('png').addEventListener('click', () => {
    if (mode !== 'live' || !running) return;
    if (callProgram('ombravel_save_png', '/out/screen.png') !== 1) return;
    pngCount += 1;
    download('ombravel-' + String(pngCount).padStart(3, '0') + '.png',
        FS.readFile('/out/screen.png'), 'image/png');
  });

  // ---- Input: the microphone and sound files, through the browser at the host's rate ----

  // The captured samples wait here until the host takes them: at most a few seconds' worth.
  const captured = new Float32Array(1 << 14);
  let capturedStart = 0;
  let capturedCount = 0;
  let captureContext = null;
  Module.ombravelCaptureRate = () => (captureContext ? captureContext.sampleRate : 0);
  Module.ombravelTakeCaptured = function (out, most) {
    const n = Math.min(most, capturedCount);
    const heap = HEAPF32.subarray(out >> 2, (out >> 2) + n);
    for (let i = 0; i < n; ++i) heap[i] = captured[(capturedStart + i) % captured.length];
    capturedStart = (capturedStart + n) % captured.length;
    capturedCount -= n;
    return n;
  };

  function keepCaptured(levels) {
    for (let i = 0; i < levels.length; ++i) {
      if (capturedCount === captured.length) {  // the oldest goes
        capturedStart = (capturedStart + 1) % captured.length;
        capturedCount -= 1;
      }
      captured[(capturedStart + capturedCount) % captured.length] = levels[i];
      capturedCount += 1;
    }
  }

  // The microphone into an audio context at the host's rate: the browser resamples it.
  async function startMicrophone() {
    if (captureContext) return;
    const stream = await navigator.mediaDevices.getUserMedia({audio: {
      echoCancellation: false, noiseSuppression: false, autoGainControl: false}});
    const context = new AudioContext({sampleRate: HostRate});
    const source = context.createMediaStreamSource(stream);
    const taker = context.createScriptProcessor(256, 1, 1);
    taker.onaudioprocess = event => keepCaptured(event.inputBuffer.getChannelData(0));
    // The taker runs only when its output goes somewhere; it gives silence.
    source.connect(taker);
    taker.connect(context.destination);
    if (context.state === 'suspended') {
      status.textContent = 'click the page to start the microphone';
      await new Promise(resolve => document.addEventListener('click', resolve, {once: true}));
      await context.resume();
    }
    captureContext = context;
  }

  // A sound file decoded by the browser and resampled to the host's rate; its first channel
  // goes into the program's file system as 32-bit floats (signal_file_web.cpp).
  let soundCount = 0;
  async function loadSound(bytes, name) {
    const decoder = new OfflineAudioContext(1, 1, HostRate);
    const sound = await decoder.decodeAudioData(bytes);
    const levels = sound.getChannelData(0);
    soundCount += 1;
    const path = '/sounds/' + soundCount + '-' + name.replace(/[^A-Za-z0-9._-]/g, '_') + '.f32';
    FS.writeFile(path, new Uint8Array(levels.buffer, levels.byteOffset, levels.byteLength));
    return path;
  }

  // A sound named in the address comes from the page's own server only: a shared link cannot
  // make the page fetch from elsewhere.
  async function fetchSound(address) {
    const url = new URL(address, location.href);
    if (url.origin !== location.origin) {
      throw new Error('file: ' + address + ' is not on this page\'s server');
    }
    const response = await fetch(url);
    if (!response.ok) throw new Error('cannot fetch ' + address + ': ' + response.status);
    return loadSound(await response.arrayBuffer(), address.split('/').pop());
  }

  // ---- The live analyzer's signal ----

  let running = false;
  // Whether the program took the signal (it says why not in the log).
  function changeSource(word) {
    if (!running || callProgram('ombravel_change_source', word) !== 1) return false;
    status.textContent = 'signal: ' + word;
    return true;
  }

  document.getElementById('apply').addEventListener('click', () => {
    const word = document.getElementById('source').value.trim();
    if (word === 'capture') {
      useMicrophone();
      return;
    }
    if (changeSource(word) && !word.startsWith('file:')) {
      history.replaceState(null, '', '?source=' + encodeURIComponent(word));
    }
  });

  async function useMicrophone() {
    try {
      await startMicrophone();
      if (changeSource('capture')) history.replaceState(null, '', '?source=capture');
    } catch (error) {
      log('capture: no microphone: ' + error.message);
    }
  }
  document.getElementById('microphone').addEventListener('click', useMicrophone);

  async function useSoundFile(file) {
    try {
      changeSource('file:' + await loadSound(await file.arrayBuffer(), file.name));
    } catch (error) {
      log('file: cannot decode ' + file.name + ': ' + error.message);
    }
  }
  document.getElementById('file').addEventListener('change', event => {
    if (event.target.files.length > 0) useSoundFile(event.target.files[0]);
  });
  document.addEventListener('dragover', event => {
    event.preventDefault();
    document.body.id = 'drop';
  });
  document.addEventListener('dragleave', () => { document.body.id = ''; });
  document.addEventListener('drop', event => {
    event.preventDefault();
    document.body.id = '';
    if (event.dataTransfer.files.length > 0) useSoundFile(event.dataTransfer.files[0]);
  });

  // ---- The end of the program ----

  function dataAddress(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return 'data:image/png;base64,' + btoa(text);
  }

  // The render's picture and strip, with their download links.
  function showRender(code) {
    if (code !== 0) {
      status.textContent = 'the render ended with exit code ' + code;
      return;
    }
    const picture = dataAddress(FS.readFile('/out/render.png'));
    const strip = dataAddress(FS.readFile('/out/strip.png'));
    result.innerHTML = '';
    const img = document.createElement('img');
    img.id = 'picture';
    img.src = picture;
    img.style.imageRendering = 'pixelated';
    const link = document.createElement('a');
    link.id = 'download';
    link.href = picture;
    link.download = 'render.png';
    link.textContent = 'render.png';
    const stripLink = document.createElement('a');
    stripLink.id = 'strip-download';
    stripLink.href = strip;
    stripLink.download = 'render-strip.png';
    stripLink.textContent = 'render-strip.png';
    result.append(img, document.createElement('br'), link, ' ', stripLink);
    canvas.style.display = 'none';
    status.textContent = 'rendered';
  }

  Module.onExit = function (code) {
    running = false;
    if (mode === 'render') {
      showRender(code);
    } else {
      status.textContent = code === 0 ? 'the analyzer has ended; reload the page to start again'
                                      : 'the analyzer ended with exit code ' + code;
    }
    document.documentElement.dataset.ended = String(code);
  };

  // ---- The start: the address says what the page shows ----

  async function start() {
    for (const folder of ['/shots', '/out', '/sounds']) FS.mkdir(folder);
    const render = params.get('render');
    try {
      if (render !== null) {
        mode = 'render';
        document.getElementById('keys').style.display = 'none';
        status.textContent = 'rendering ' + render + ' ...';
        let source = render;
        if (source.startsWith('file:')) source = 'file:' + await fetchSound(source.slice(5));
        const args = ['render', '--source', source, '--out', '/out/render.png',
          '--strip', '/out/strip.png'];
        if (params.has('seconds')) args.push('--seconds', params.get('seconds'));
        if (params.has('keys')) args.push('--keys', params.get('keys'));
        // Let the status show before the render holds the page.
        await new Promise(resolve => setTimeout(resolve, 0));
        Module.callMain(args);
        return;
      }
      let source = params.get('source') || 'demo';
      document.getElementById('source').value = source;
      if (source === 'capture') await startMicrophone();
      if (source.startsWith('file:')) source = 'file:' + await fetchSound(source.slice(5));
      running = true;
      status.textContent = 'signal: ' + (params.get('source') || 'demo');
      canvas.focus();
      Module.callMain(['live', source]);
    } catch (error) {
      log(error.message);
      status.textContent = 'cannot start: ' + error.message;
      document.documentElement.dataset.ended = 'error';
    }
  }
  Module.onRuntimeInitialized = start;
})();

// Reads a barcode with the phone's camera: EAN-13, EAN-8, UPC-A, Code 128 and QR. The browser's
// own BarcodeDetector where it has one (Chrome on Android), else the vendored WebAssembly reader.
// The reader's .wasm comes from this app's own files, never from elsewhere: the phone may have no
// way out of the store's network, and the service worker keeps it for counting offline.
//
// Use: const scanner = new Scanner(videoElement); const code = await scanner.Scan(); — resolves to
// the first code read, or null when Stop() was called first. Scan throws when there is no camera
// or the person refused it. One Scan at a time.

export const kFormats = ['ean_13', 'ean_8', 'upc_a', 'code_128', 'qr_code'];
const kFrameIntervalMs = 120;

let detector_promise = null;

async function CreateDetector() {
  if (typeof globalThis.BarcodeDetector === 'function') {
    try {
      const supported = await globalThis.BarcodeDetector.getSupportedFormats();
      const formats = kFormats.filter(f => supported.includes(f));
      if (formats.includes('ean_13')) return new globalThis.BarcodeDetector({ formats });
    } catch {
      // A detector without the formats we need: use the reader below.
    }
  }
  const reader = await import('./vendor/barcode-detector/ponyfill.js');
  const wasm = new URL('./vendor/zxing_reader.wasm', import.meta.url).href;
  await reader.prepareZXingModule({
    overrides: { locateFile: (path, prefix) => (path.endsWith('.wasm') ? wasm : prefix + path) },
    fireImmediately: true,
  });
  return new reader.BarcodeDetector({ formats: kFormats });
}

// The detector, made once: loading the reader takes a moment the first time.
export function Detector() {
  detector_promise ??= CreateDetector().catch(error => {
    detector_promise = null;
    throw error;
  });
  return detector_promise;
}

export class Scanner {
  constructor(video) {
    this.video_ = video;
    this.stream_ = null;
    this.stopped_ = false;
  }

  async Scan() {
    this.stopped_ = false;
    const detector = await Detector();
    this.stream_ = await navigator.mediaDevices.getUserMedia({
      audio: false,
      video: { facingMode: { ideal: 'environment' }, width: { ideal: 1280 }, height: { ideal: 720 } },
    });
    try {
      if (this.stopped_) return null;
      this.video_.srcObject = this.stream_;
      await this.video_.play();
      while (!this.stopped_) {
        if (this.video_.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) {
          const found = await detector.detect(this.video_).catch(() => []);
          const code = found.find(b => b.rawValue)?.rawValue;
          if (code && !this.stopped_) return code;
        }
        await new Promise(resolve => setTimeout(resolve, kFrameIntervalMs));
      }
      return null;
    } finally {
      this.Release_();
    }
  }

  Stop() {
    this.stopped_ = true;
  }

  Release_() {
    this.stream_?.getTracks().forEach(track => track.stop());
    this.stream_ = null;
    this.video_.srcObject = null;
  }
}

// The browser's crypto object for the app's modules under node 18, where it is not yet a global
// (node 20 has it; this then changes nothing).
import { webcrypto } from 'node:crypto';

globalThis.crypto ??= webcrypto;

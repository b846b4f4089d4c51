// The product table on the phone: the products frames of the last load, looked up by code without
// turning 100,000 products into 200,000 strings first. A Map built from them cost more than the
// whole rest of a load, and again at every start of the app; this index reads the frames' bytes
// and makes a string only for what is looked up.
//
// Add only checks a frame and keeps it: the index is built at the first lookup, once the whole
// table is there, so a load ends as soon as its frames are checked and stored, and the app starts
// without indexing a table nobody has looked anything up in yet. It is open addressing over the
// codes' Windows-1252 bytes (FNV-1a), holding product numbers; each product's frame, the offset
// of its code and the lengths are kept in typed arrays. A code loaded twice keeps the later
// description, as a Map would.
//
//   const table = new ProductTable();
//   table.Add(frame);              // throws ProtocolError when the frame is not one
//   table.get('7891000100103');    // the description, or undefined
//   table.size;                    // products in the table

import { DecodeCp1252, EncodeCp1252, ReadProductsFrame } from './protocol.js';

const kEmpty = 0;  // slots hold product number + 1

function Hash(bytes, at, length) {
  let h = 0x811c9dc5;
  for (let i = at; i < at + length; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
  return h >>> 0;
}

export class ProductTable {
  constructor() {
    this.frames_ = [];  // {bytes, codeLengths, descriptionLengths, textAt} of each frame
    this.size_ = 0;
    this.slots_ = null;  // the index, once built
  }

  get size() {
    return this.size_;
  }

  // Checks and keeps the products of one products frame (an ArrayBuffer); returns how many it
  // held.
  Add(buffer) {
    const bytes = new Uint8Array(buffer);
    const frame = ReadProductsFrame(bytes);
    this.frames_.push({ bytes, ...frame });
    this.size_ += frame.codeLengths.length;
    this.slots_ = null;
    return frame.codeLengths.length;
  }

  get(code) {
    const product = this.Find_(code);
    if (product < 0) return undefined;
    const at = this.code_at_[product] + this.code_length_[product];
    return DecodeCp1252(this.Bytes_(product).subarray(at, at + this.description_length_[product]));
  }

  has(code) {
    return this.Find_(code) >= 0;
  }

  // [code, description] of each distinct code, in the order of the products that hold them.
  *[Symbol.iterator]() {
    for (let product = 0; product < this.size_; product++) {
      const code = this.Code_(product);
      if (this.Find_(code) === product) yield [code, this.get(code)];
    }
  }

  Bytes_(product) {
    return this.frames_[this.frame_[product]].bytes;
  }

  Code_(product) {
    this.Index_();
    const at = this.code_at_[product];
    return DecodeCp1252(this.Bytes_(product).subarray(at, at + this.code_length_[product]));
  }

  Index_() {
    if (this.slots_) return;
    const n = this.size_;
    this.frame_ = new Uint32Array(n);
    this.code_at_ = new Uint32Array(n);
    this.code_length_ = new Uint8Array(n);
    this.description_length_ = new Uint16Array(n);
    let product = 0;
    this.frames_.forEach(({ codeLengths, descriptionLengths, textAt }, frame) => {
      let at = textAt;
      for (let i = 0; i < codeLengths.length; i++, product++) {
        this.frame_[product] = frame;
        this.code_at_[product] = at;
        this.code_length_[product] = codeLengths[i];
        this.description_length_[product] = descriptionLengths[i];
        at += codeLengths[i] + descriptionLengths[i];
      }
    });
    // At most half full, so that a probe ends soon.
    let slots = 1024;
    while (slots < 2 * n) slots *= 2;
    this.slots_ = new Uint32Array(slots);
    for (product = 0; product < n; product++) this.Insert_(product);
  }

  // The product number of code, or -1.
  Find_(code) {
    this.Index_();
    const key = EncodeCp1252(code);
    if (key === null) return -1;
    const mask = this.slots_.length - 1;
    for (let slot = Hash(key, 0, key.length) & mask; ; slot = (slot + 1) & mask) {
      const held = this.slots_[slot];
      if (held === kEmpty) return -1;
      if (this.SameCode_(held - 1, key, 0, key.length)) return held - 1;
    }
  }

  SameCode_(product, bytes, at, length) {
    if (this.code_length_[product] !== length) return false;
    const mine = this.Bytes_(product);
    const from = this.code_at_[product];
    for (let i = 0; i < length; i++) if (mine[from + i] !== bytes[at + i]) return false;
    return true;
  }

  // Puts product in its code's slot, over an earlier product of the same code.
  Insert_(product) {
    const bytes = this.Bytes_(product);
    const at = this.code_at_[product];
    const length = this.code_length_[product];
    const mask = this.slots_.length - 1;
    for (let slot = Hash(bytes, at, length) & mask; ; slot = (slot + 1) & mask) {
      const held = this.slots_[slot];
      if (held === kEmpty || this.SameCode_(held - 1, bytes, at, length)) {
        this.slots_[slot] = product + 1;
        return;
      }
    }
  }
}

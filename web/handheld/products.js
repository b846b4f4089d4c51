// The product table on the phone: the products frames of the last load, looked up by code without
// turning 100,000 products into 200,000 strings first. A Map built from them cost more than the
// whole rest of a load, and again at every start of the app; this index reads the frames' bytes
// and makes a string only for what is looked up.
//
// The index is open addressing over the codes' Windows-1252 bytes (FNV-1a), holding product
// numbers; each product's frame, the offset of its code and the lengths are kept in typed arrays.
// A code loaded twice keeps the later description, as a Map would.
//
//   const table = new ProductTable();
//   table.Add(frame);              // throws ProtocolError when the frame is not one
//   table.get('7891000100103');    // the description, or undefined
//   table.size;                    // distinct codes

import { DecodeCp1252, EncodeCp1252, ReadProductsFrame } from './protocol.js';

const kEmpty = 0;  // slots hold product number + 1

function Hash(bytes, at, length) {
  let h = 0x811c9dc5;
  for (let i = at; i < at + length; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
  return h >>> 0;
}

function Grown(array, length) {
  const bigger = new array.constructor(Math.max(length, array.length * 2));
  bigger.set(array);
  return bigger;
}

export class ProductTable {
  constructor() {
    this.frames_ = [];              // Uint8Array of each frame
    this.count_ = 0;                // products added, duplicates included
    this.size_ = 0;                 // distinct codes
    this.frame_ = new Uint16Array(1024);
    this.code_at_ = new Uint32Array(1024);
    this.code_length_ = new Uint8Array(1024);
    this.description_length_ = new Uint16Array(1024);
    this.slots_ = new Uint32Array(2048);
  }

  get size() {
    return this.size_;
  }

  // Indexes the products of one products frame (an ArrayBuffer); returns how many it held.
  Add(buffer) {
    const bytes = new Uint8Array(buffer);
    const { codeLengths, descriptionLengths, textAt } = ReadProductsFrame(bytes);
    const n = codeLengths.length;
    const frame = this.frames_.length;
    this.frames_.push(bytes);
    if (this.count_ + n > this.frame_.length) {
      const length = this.count_ + n;
      this.frame_ = Grown(this.frame_, length);
      this.code_at_ = Grown(this.code_at_, length);
      this.code_length_ = Grown(this.code_length_, length);
      this.description_length_ = Grown(this.description_length_, length);
    }
    let at = textAt;
    for (let i = 0; i < n; i++) {
      const product = this.count_++;
      this.frame_[product] = frame;
      this.code_at_[product] = at;
      this.code_length_[product] = codeLengths[i];
      this.description_length_[product] = descriptionLengths[i];
      at += codeLengths[i] + descriptionLengths[i];
      if (2 * (this.size_ + 1) > this.slots_.length) this.Rehash_();
      this.Insert_(product);
    }
    return n;
  }

  get(code) {
    const product = this.Find_(code);
    if (product < 0) return undefined;
    const bytes = this.frames_[this.frame_[product]];
    const at = this.code_at_[product] + this.code_length_[product];
    return DecodeCp1252(bytes.subarray(at, at + this.description_length_[product]));
  }

  has(code) {
    return this.Find_(code) >= 0;
  }

  // [code, description] of each distinct code, in the order of the products that hold them.
  *[Symbol.iterator]() {
    for (let product = 0; product < this.count_; product++) {
      const code = this.Code_(product);
      if (this.Find_(code) === product) yield [code, this.get(code)];
    }
  }

  Code_(product) {
    const at = this.code_at_[product];
    return DecodeCp1252(this.frames_[this.frame_[product]].subarray(at, at + this.code_length_[product]));
  }

  // The product number of code, or -1.
  Find_(code) {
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
    const mine = this.frames_[this.frame_[product]];
    const from = this.code_at_[product];
    for (let i = 0; i < length; i++) if (mine[from + i] !== bytes[at + i]) return false;
    return true;
  }

  Insert_(product) {
    const bytes = this.frames_[this.frame_[product]];
    const at = this.code_at_[product];
    const length = this.code_length_[product];
    const mask = this.slots_.length - 1;
    for (let slot = Hash(bytes, at, length) & mask; ; slot = (slot + 1) & mask) {
      const held = this.slots_[slot];
      if (held === kEmpty) {
        this.slots_[slot] = product + 1;
        this.size_++;
        return;
      }
      if (this.SameCode_(held - 1, bytes, at, length)) {
        this.slots_[slot] = product + 1;
        return;
      }
    }
  }

  Rehash_() {
    const old = this.slots_;
    this.slots_ = new Uint32Array(old.length * 2);
    this.size_ = 0;
    for (const held of old) if (held !== kEmpty) this.Insert_(held - 1);
  }
}

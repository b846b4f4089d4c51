// The phone's HotSyncs: one WebSocket to Quorvel PC, opened when the staff ask for a load or an
// unload (or pair) and kept while it lasts, speaking the messages of protocol.js, and the store's
// counts and products moved accordingly. The page calls Pair, Load and Unload one at a time; each
// resolves to an outcome {kind, text} for the status line and never throws for what the network
// or the server does.
//
// Outcome kinds: done, busy (another HotSync runs on Quorvel PC; nothing happened), failed (the
// server's reason), offline (no connection), lost (the connection dropped mid-way), refused (the
// pairing was refused), revoked (the device's hello was refused: it must pair again), unpaired,
// protocol (the server said something this phone does not understand).
//
// Nothing here decides what is safe: counts leave the store only when `end` names their batch.

import {
  CanSendCount, CheckCount, CountFrames, DecodeServerMessage, Encode, IsPairingToken, kMaxCountsPerSync,
  InflateFrame, kDeflatedFrame, kMaxProductsPerSync, kProductsFrame, MakeProof, NewBatchId,
} from './protocol.js';
import { ProductTable } from './products.js';

export const kDone = 'Sincronização encerrada';

export class SyncFailure extends Error {
  constructor(kind, text) {
    super(text);
    this.kind = kind;
  }
}

const kOfflineText = 'Sem conexão com Quorvel PC. Confira o Wi-Fi da loja e tente de novo; as contagens continuam guardadas no aparelho.';

// One open socket as a queue of decoded server messages.
class Channel {
  static Open(url, openSocket, timeoutMs) {
    return new Promise((resolve, reject) => {
      let ws;
      try {
        ws = openSocket(url);
      } catch {
        reject(new SyncFailure('offline', kOfflineText));
        return;
      }
      const timer = setTimeout(() => {
        ws.onopen = ws.onclose = ws.onerror = null;
        ws.close();
        reject(new SyncFailure('offline', kOfflineText));
      }, timeoutMs);
      ws.onopen = () => {
        clearTimeout(timer);
        resolve(new Channel(ws));
      };
      ws.onerror = () => {};
      ws.onclose = () => {
        clearTimeout(timer);
        reject(new SyncFailure('offline', kOfflineText));
      };
    });
  }

  constructor(ws) {
    ws.binaryType = 'arraybuffer';
    this.ws_ = ws;
    this.queue_ = [];
    this.waiter_ = null;
    this.failure_ = null;
    this.authenticated = false;
    // A binary frame is a products frame, checked when its products are taken (ProductTable.Add).
    // Its inflating starts at once, beside the frames still coming; `inflated` settles to it.
    ws.onmessage = e => {
      let m;
      try {
        if (typeof e.data === 'string') {
          m = DecodeServerMessage(e.data);
        } else if ([kProductsFrame, kDeflatedFrame].includes(new Uint8Array(e.data, 0, Math.min(1, e.data.byteLength))[0])) {
          m = { t: 'products', frame: e.data, inflated: InflateFrame(e.data) };
          m.inflated.catch(() => {});  // rejected only when taken, in order
        } else {
          throw new Error('mensagem binária desconhecida');
        }
      } catch (error) {
        return this.Fail_(new SyncFailure('protocol', `Resposta inesperada: ${error.message}.`));
      }
      this.queue_.push(m);
      this.Wake_();
    };
    ws.onclose = () => this.Fail_(new SyncFailure('lost', 'A conexão com Quorvel PC caiu.'), false);
  }

  get Open() {
    return this.failure_ === null;
  }
  Send(text) {
    if (this.failure_) throw this.failure_;
    this.ws_.send(text);
  }
  // The next message, waiting at most timeoutMs for it; a closed connection rejects.
  Next(timeoutMs) {
    if (this.queue_.length) return Promise.resolve(this.queue_.shift());
    if (this.failure_) return Promise.reject(this.failure_);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => this.Fail_(new SyncFailure('lost', 'Quorvel PC parou de responder.')), timeoutMs);
      this.waiter_ = { resolve, reject, timer };
    });
  }
  Close() {
    this.Fail_(new SyncFailure('lost', 'A conexão com Quorvel PC foi encerrada.'));
  }

  Wake_() {
    const w = this.waiter_;
    if (!w) return;
    this.waiter_ = null;
    clearTimeout(w.timer);
    if (this.queue_.length) w.resolve(this.queue_.shift());
    else w.reject(this.failure_);
  }
  Fail_(failure, close = true) {
    if (this.failure_) return;
    this.failure_ = failure;
    this.ws_.onmessage = this.ws_.onclose = null;
    if (close) {
      try {
        this.ws_.close();
      } catch {
        // Already closing.
      }
    }
    this.Wake_();
  }
}

export class HotSyncClient {
  // options: store (store.js HandheldStore), url (wss://host/sync), openSocket(url) -> WebSocket,
  // onProgress(text), onDevice(name) after pairing, onProducts(ProductTable) after a load replaced them;
  // timeouts in ms: connectMs (socket and handshake), idleMs (longest silence inside a HotSync:
  // Quorvel PC may take a while to write large exports before it answers).
  constructor(options) {
    this.store_ = options.store;
    this.url_ = options.url;
    this.open_socket_ = options.openSocket ?? (url => new WebSocket(url));
    this.on_progress_ = options.onProgress ?? (() => {});
    this.on_device_ = options.onDevice ?? (() => {});
    this.on_products_ = options.onProducts ?? (() => {});
    this.connect_ms_ = options.connectMs ?? 10000;
    this.idle_ms_ = options.idleMs ?? 5 * 60 * 1000;
    this.channel_ = null;
    this.running_ = false;
  }

  async Pair(token) {
    if (!IsPairingToken(token)) return { kind: 'refused', text: 'O link de pareamento está incompleto ou alterado. Leia o QR code de novo.' };
    return this.Run_(async () => {
      this.Close();
      const name = await this.Connect_(token);
      return { kind: 'done', text: `Aparelho pareado: ${name}`, device: name };
    });
  }

  Load() {
    return this.Run_(async () => {
      await this.Connect_();
      this.on_progress_('Carga: aguardando Quorvel PC…');
      this.channel_.Send(Encode.load());
      // The lookup table is built as the frames come, and the frames are stored as they came
      // (deflated: a quarter of the bytes to write).
      const frames = [];
      const products = new ProductTable();
      let received = 0;
      for (;;) {
        const m = await this.channel_.Next(this.idle_ms_);
        if (m.t === 'busy') return Busy(m.reason);
        if (m.t === 'refused') throw Revoked(m.reason);
        if (m.t === 'products') {
          try {
            received += products.Add(await m.inflated);
          } catch (error) {
            throw this.Unexpected_(error.message);
          }
          if (received > kMaxProductsPerSync) throw this.Unexpected_('produtos demais');
          frames.push(m.frame);
          this.on_progress_(`Carga: ${received} produtos recebidos…`);
        } else if (m.t === 'end') {
          if (!m.ok) return Failed(m.reason);
          if (m.products !== null) {
            if (m.products !== received) {
              return Failed(`Quorvel PC anunciou ${m.products} produtos e chegaram ${received}; a tabela de produtos não mudou.`);
            }
            await this.store_.ReplaceProducts(frames);
            // The table just stored, as the page looks it up (reading it back costs as much again).
            this.on_products_(products);
          }
          return { kind: 'done', text: kDone, products: m.products };
        } else {
          throw this.Unexpected_(m.t);
        }
      }
    });
  }

  // Sends the unconfirmed batch if there is one, then the counts in no batch; with no count at
  // all, an unload of none (Quorvel PC still runs the HotSync, as for any handheld).
  Unload() {
    return this.Run_(async () => {
      await this.Connect_();
      let plan = await this.store_.BeginUnload();
      if (plan === null) plan = { batch: NewBatchId(), counts: [], resent: false };
      for (;;) {
        const outcome = await this.SendBatch_(plan);
        if (outcome.kind !== 'done') return outcome;
        // A batch sent again, or one cut at the limit, leaves counts for another unload.
        if (!plan.resent && plan.counts.length < kMaxCountsPerSync) return outcome;
        plan = await this.store_.BeginUnload();
        if (plan === null || plan.resent) return outcome;
      }
    });
  }

  Close() {
    this.channel_?.Close();
    this.channel_ = null;
  }

  async SendBatch_({ batch, counts }) {
    this.on_progress_(`Descarga: enviando ${counts.length} contagens…`);
    // The store checked each count when it was made; a count that fails the check now (kept by
    // an older version of this page) would make Quorvel PC drop the connection on every try.
    for (const c of counts) {
      if (CanSendCount(c)) continue;
      const reason = CheckCount(c.store, c.code, String(c.quantity)).reason ?? 'não cabe na tabela de contagem.';
      return Failed(`Uma contagem guardada não pode ser enviada (${c.store} ${c.code}): ${reason}`);
    }
    this.channel_.Send(Encode.unload(batch, counts.length));
    for (const frame of CountFrames(counts)) this.channel_.Send(frame);
    this.on_progress_('Descarga: aguardando Quorvel PC…');
    const m = await this.channel_.Next(this.idle_ms_);
    if (m.t === 'busy') return Busy(m.reason);
    if (m.t === 'refused') throw Revoked(m.reason);
    if (m.t !== 'end') throw this.Unexpected_(m.t);
    if (m.batch === batch) await this.store_.FinishUnload(batch);
    if (!m.ok) return Failed(m.reason);
    if (m.batch !== batch) return Failed('Quorvel PC não confirmou as contagens; elas continuam no aparelho.');
    return { kind: 'done', text: kDone, sent: counts.length };
  }

  // An authenticated channel: the one open, or a new one answered with pair (given a token) or
  // hello (with the stored device). Resolves to the device name.
  async Connect_(token) {
    if (!token && this.channel_?.Open && this.channel_.authenticated) return this.channel_.device;
    this.Close();
    let device = null;
    if (!token) {
      device = await this.store_.Device();
      if (!device) throw new SyncFailure('unpaired', 'Este aparelho ainda não foi pareado. Leia o QR code de pareamento em Quorvel PC.');
    }
    this.on_progress_('Conectando a Quorvel PC…');
    const channel = await Channel.Open(this.url_, this.open_socket_, this.connect_ms_);
    this.channel_ = channel;
    const challenge = await channel.Next(this.connect_ms_);
    if (challenge.t !== 'challenge') throw this.Unexpected_(challenge.t);
    if (token) {
      channel.Send(Encode.pair(token));
      const m = await channel.Next(this.connect_ms_);
      if (m.t === 'refused') throw new SyncFailure('refused', `Pareamento recusado: ${m.reason}`);
      if (m.t !== 'paired') throw this.Unexpected_(m.t);
      await this.store_.SetDevice({ name: m.device, secret: m.secret });
      this.on_device_(m.device);
      channel.device = m.device;
    } else {
      channel.Send(Encode.hello(device.name, await MakeProof(device.secret, challenge.nonce, device.name)));
      const m = await channel.Next(this.connect_ms_);
      if (m.t === 'refused') throw Revoked(m.reason);
      if (m.t !== 'welcome') throw this.Unexpected_(m.t);
      channel.device = device.name;
    }
    channel.authenticated = true;
    return channel.device;
  }

  Unexpected_(what) {
    this.Close();
    return new SyncFailure('protocol', `Resposta inesperada de Quorvel PC (${what}).`);
  }

  async Run_(body) {
    if (this.running_) return { kind: 'busy', text: 'Aguarde: uma sincronização já está em andamento.' };
    this.running_ = true;
    try {
      return await body();
    } catch (error) {
      if (!(error instanceof SyncFailure)) {
        this.Close();
        return { kind: 'failed', text: `Erro no aparelho: ${error.message}` };
      }
      if (error.kind !== 'offline' && error.kind !== 'unpaired') this.Close();
      if (error.kind === 'lost') {
        return { kind: 'lost', text: `${error.message} O que não foi confirmado continua guardado no aparelho; tente de novo.` };
      }
      return { kind: error.kind, text: error.message };
    } finally {
      this.running_ = false;
    }
  }
}

function Busy(reason) {
  return { kind: 'busy', text: `Quorvel PC está ocupado: ${reason || 'outra sincronização em andamento.'} Tente de novo em instantes.` };
}
// Quorvel PC refuses a device it no longer knows (revoked, or paired anew as another phone) at
// its hello, and on a connection already open at its next request: the revocation may reach
// Quorvel PC after the connection was made, so a load or an unload can be answered so too.
function Revoked(reason) {
  return new SyncFailure('revoked', `Quorvel PC recusou este aparelho: ${reason} Para voltar a sincronizar, pareie o aparelho de novo lendo o QR code em Quorvel PC.`);
}
function Failed(reason) {
  return { kind: 'failed', text: `Sincronização falhou: ${reason}` };
}

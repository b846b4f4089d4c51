// The counting screen: the fields and buttons of index.html wired to the store (store.js), the
// HotSyncs (sync.js) and the camera (scanner.js). Runs once per page load; everything it shows is
// read back from the store, so a reload, a closed tab or a dead battery shows the same counts.

import { CheckCount } from './protocol.js';
import { ProductTable } from './products.js';
import { OpenStore } from './store.js';
import { HotSyncClient } from './sync.js';
import { Scanner } from './scanner.js';

const kShownCounts = 200;  // the list shows the newest ones; the rest only as a number

const $ = id => document.getElementById(id);
const ui = {
  form: $('count-form'), store: $('loja'), code: $('codigo'), quantity: $('quantidade'),
  description: $('descricao'), error: $('erro'), scan: $('escanear'), load: $('carga'),
  unload: $('descarga'), status: $('status'), productsInfo: $('products-info'), device: $('device'),
  counts: $('counts'), countsEmpty: $('counts-empty'), countsTitle: $('counts-title'),
  camera: $('camera'), video: $('camera-video'), cameraClose: $('camera-close'),
};
const fieldOf = { store: ui.store, code: ui.code, quantity: ui.quantity };

let store = null;
let products = new ProductTable();
let client = null;

function ShowStatus(text) {
  ui.status.textContent = text;
}

function ShowDevice(name) {
  ui.device.textContent = name ? `Aparelho pareado: ${name}` : 'Aparelho não pareado';
  ui.device.classList.toggle('unpaired', !name);
}

function ShowProductsInfo() {
  ui.productsInfo.textContent = products.size
    ? `Tabela de produtos: ${products.size.toLocaleString('pt-BR')} produto${products.size === 1 ? '' : 's'}.`
    : 'Sem tabela de produtos: faça uma Carga para ver as descrições.';
}

// The description of the code in the field, right under it, as it is typed or scanned.
function ShowDescription() {
  const code = ui.code.value.trim();
  ui.description.classList.remove('unknown');
  if (!code || products.size === 0) {
    ui.description.textContent = '';
    return;
  }
  const description = products.get(code);
  if (description !== undefined) {
    ui.description.textContent = description;
  } else {
    ui.description.textContent = 'Produto não cadastrado';
    ui.description.classList.add('unknown');
  }
}

async function ShowCounts() {
  const counts = await store.Counts();
  ui.countsTitle.textContent = counts.length ? `Contagens no aparelho (${counts.length})` : 'Contagens no aparelho';
  ui.countsEmpty.hidden = counts.length > 0;
  const items = [];
  for (const c of counts.slice(-kShownCounts).reverse()) {
    const li = document.createElement('li');
    if (c.batch) li.classList.add('sent');
    const what = document.createElement('span');
    what.className = 'what';
    const code = document.createElement('span');
    code.className = 'code';
    code.textContent = c.code;
    const detail = document.createElement('span');
    detail.className = 'detail';
    detail.textContent = `Loja ${c.store}` + (products.has(c.code) ? ` · ${products.get(c.code)}` : '') +
      (c.batch ? ' · enviada, aguardando confirmação' : '');
    what.append(code, detail);
    const quantity = document.createElement('span');
    quantity.className = 'qty';
    quantity.textContent = c.quantity.toLocaleString('pt-BR');
    li.append(what, quantity);
    items.push(li);
  }
  if (counts.length > kShownCounts) {
    const li = document.createElement('li');
    li.className = 'more';
    li.textContent = `… e mais ${counts.length - kShownCounts} contagens anteriores`;
    items.push(li);
  }
  ui.counts.replaceChildren(...items);
}

async function Count(event) {
  event.preventDefault();
  const checked = CheckCount(ui.store.value, ui.code.value, ui.quantity.value);
  if (checked.reason) {
    ui.error.textContent = checked.reason;
    const field = fieldOf[checked.field];
    field.setAttribute('aria-invalid', 'true');
    field.focus();
    return;
  }
  for (const field of Object.values(fieldOf)) field.removeAttribute('aria-invalid');
  const typed = { code: ui.code.value, quantity: ui.quantity.value };
  try {
    await store.AddCount(checked.count);
  } catch (error) {
    ui.error.textContent = `A contagem não foi guardada: ${error.message}`;
    return;
  }
  ui.error.textContent = '';
  store.SetLastStore(checked.count.store).catch(() => {});
  // Ready for the next item of the same store, unless the next one was already typed or scanned
  // while this count was being written.
  if (ui.code.value === typed.code) {
    ui.code.value = '';
    ShowDescription();
    ui.code.focus();
  }
  if (ui.quantity.value === typed.quantity) ui.quantity.value = '1';
  await ShowCounts();
}

async function Sync(what) {
  ui.load.disabled = ui.unload.disabled = true;
  ui.status.dataset.state = 'running';
  ShowStatus(what === 'load' ? 'Carga: conectando…' : 'Descarga: conectando…');
  try {
    const outcome = what === 'load' ? await client.Load() : await client.Unload();
    ui.status.dataset.state = outcome.kind;
    ShowStatus(outcome.text);
  } finally {
    ui.load.disabled = ui.unload.disabled = false;
    await ShowCounts();
  }
}

async function Scan() {
  ui.error.textContent = '';
  const scanner = new Scanner(ui.video);
  ui.cameraClose.onclick = () => scanner.Stop();
  ui.camera.onclose = () => scanner.Stop();
  ui.camera.showModal();
  try {
    const code = await scanner.Scan();
    if (code !== null) {
      ui.code.value = code;
      ShowDescription();
      ui.camera.close();
      ui.quantity.focus();
      ui.quantity.select();
      return;
    }
  } catch (error) {
    ui.error.textContent = error?.name === 'NotAllowedError'
      ? 'O acesso à câmera foi negado. Permita a câmera para este site nas configurações do navegador.'
      : `Não foi possível usar a câmera: ${error?.message ?? error}`;
  }
  if (ui.camera.open) ui.camera.close();
  ui.code.focus();
}

function SocketUrl() {
  return `${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}/sync`;
}

// The pairing link from the QR code is https://HOST:PORT/#pair=TOKEN. The token is taken out of
// the address at once: it is good for one use, and a reload or a bookmark must not offer it again.
function TakePairingToken() {
  const match = /^#pair=([^&]*)$/.exec(location.hash);
  if (!match) return null;
  history.replaceState(null, '', location.pathname + location.search);
  return decodeURIComponent(match[1]);
}

async function Pair(token) {
  ui.status.dataset.state = 'running';
  ShowStatus('Pareando com Quorvel PC…');
  const outcome = await client.Pair(token);
  ui.status.dataset.state = outcome.kind;
  ShowStatus(outcome.text);
}

async function Start() {
  const opened = await OpenStore();
  store = opened.store;
  client = new HotSyncClient({
    store,
    url: SocketUrl(),
    onProgress: ShowStatus,
    onDevice: ShowDevice,
    onProducts: table => {
      products = table;
      ShowProductsInfo();
      ShowDescription();
    },
  });

  ui.form.addEventListener('submit', Count);
  ui.code.addEventListener('input', ShowDescription);
  for (const field of Object.values(fieldOf)) field.addEventListener('input', () => field.removeAttribute('aria-invalid'));
  ui.scan.addEventListener('click', Scan);
  ui.load.addEventListener('click', () => Sync('load'));
  ui.unload.addEventListener('click', () => Sync('unload'));

  if (!opened.persistent) {
    ShowStatus('Este navegador não deixa guardar dados: as contagens se perdem ao fechar a página.');
  }
  const [device, lastStore] = await Promise.all([store.Device(), store.LastStore()]);
  ShowDevice(device?.name);
  if (lastStore) ui.store.value = lastStore;
  products = await store.Products();
  ShowProductsInfo();
  await ShowCounts();
  document.body.dataset.ready = 'true';

  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('sw.js').catch(() => {
      // Without a trusted certificate the browser refuses the worker; the app still works online.
    });
  }
  // Ask the browser not to evict the counts when space runs low.
  navigator.storage?.persist?.().catch(() => {});

  const token = TakePairingToken();
  if (token !== null) await Pair(token);
  else if (!device) ShowStatus('Este aparelho ainda não foi pareado. Leia o QR code de pareamento em Quorvel PC.');
  (ui.store.value ? ui.code : ui.store).focus();
}

Start().catch(error => ShowStatus(`Erro ao abrir o aplicativo: ${error.message}`));

// The counting screen as the staff use it, for the browser tests: the controls by their labels,
// the list of counts waiting on the phone and the status line.
export async function Ready(page) {
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
}

// Fills the fields and presses Contar, without waiting (the count may be refused).
export async function FillAndCount(page, store, code, quantity) {
  await page.getByLabel('Loja').fill(store);
  await page.getByLabel('Código').fill(code);
  await page.getByLabel('Quantidade').fill(String(quantity));
  await page.getByRole('button', { name: 'Contar' }).click();
}

// Counts and waits until the count heads the list (the newest come first).
export async function PhoneCount(page, store, code, quantity) {
  await FillAndCount(page, store, code, quantity);
  await page.waitForFunction(c => document.querySelector('#counts .code')?.textContent === c, code);
}

export async function ListedCodes(page) {
  return page.locator('#counts li .code').allTextContents();
}

// Waits until the status line matches pattern and returns it.
export async function StatusAfter(page, pattern, timeout = 15000) {
  await page.waitForFunction(re => new RegExp(re).test(document.querySelector('[role=status]').textContent),
    pattern.source, { timeout });
  return page.getByRole('status').textContent();
}

import { base64Bytes, captureName, REPORT_LIMITS, type Screenshot } from './logic';

const BLANK_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

const dataOf = (url: string) => url.slice(url.indexOf(',') + 1);

/** A picture of the window without the elements marked data-report-exclude; null when none fits. */
export async function captureWindow(now = new Date()): Promise<Screenshot | null> {
  const h2i = await import('html-to-image');
  const body = document.body;
  const bg = getComputedStyle(body).backgroundColor;
  const options = {
    pixelRatio: 1,
    cacheBust: false,
    skipFonts: true,
    imagePlaceholder: BLANK_GIF,
    backgroundColor: !bg || bg === 'rgba(0, 0, 0, 0)' || bg === 'transparent' ? '#ffffff' : bg,
    width: window.innerWidth,
    height: window.innerHeight,
    filter: (node: Node) => !(node instanceof Element && node.hasAttribute('data-report-exclude')),
  };
  const name = captureName(now);
  const png = dataOf(await h2i.toPng(body, options));
  if (base64Bytes(png) <= REPORT_LIMITS.screenshotBytes) return { name: `${name}.png`, mime: 'image/png', dataBase64: png };
  for (const quality of [0.85, 0.6]) {
    const jpg = dataOf(await h2i.toJpeg(body, { ...options, quality }));
    if (base64Bytes(jpg) <= REPORT_LIMITS.screenshotBytes) return { name: `${name}.jpg`, mime: 'image/jpeg', dataBase64: jpg };
  }
  return null;
}

export function readBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(dataOf(String(r.result)));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}

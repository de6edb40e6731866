// The window's background — the realm art, its shade, the light from above and
// the film grain — painted once into one bitmap of the window's size, instead
// of being layered by CSS: with the grain blended over the whole window the
// engine redrew every layer on any change and kept the full-size art decoded.
// Painted again only when the window's size changes.
import art from '../assets/launcher_background.png';

const GRAIN =
  "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='240' height='240'%3E%3Cfilter id='n'%3E%3CfeTurbulence type='fractalNoise' baseFrequency='.85' numOctaves='3' stitchTiles='stitch'/%3E%3C/filter%3E%3Crect width='100%25' height='100%25' filter='url(%23n)'/%3E%3C/svg%3E";

function load(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`cannot load ${src.slice(0, 40)}`));
    img.src = src;
  });
}

/** Draws the background as the stylesheet used to: art scaled to cover, shade, light, grain. */
function paint(canvas: HTMLCanvasElement, image: HTMLImageElement, grain: HTMLImageElement): void {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(window.innerWidth * dpr));
  const h = Math.max(1, Math.round(window.innerHeight * dpr));
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;

  ctx.fillStyle = '#050506';
  ctx.fillRect(0, 0, w, h);
  // "center / cover": the art fills the window, centred, cut where it overflows.
  const scale = Math.max(w / image.naturalWidth, h / image.naturalHeight);
  const iw = image.naturalWidth * scale;
  const ih = image.naturalHeight * scale;
  ctx.drawImage(image, (w - iw) / 2, (h - ih) / 2, iw, ih);

  const shade = ctx.createLinearGradient(0, 0, 0, h);
  shade.addColorStop(0, '#0a0a0c40');
  shade.addColorStop(1, '#0a0a0cd1');
  ctx.fillStyle = shade;
  ctx.fillRect(0, 0, w, h);

  // "circle at 50% -20%": its radius reaches the farthest corner.
  const cx = w / 2;
  const cy = -0.2 * h;
  const r = Math.hypot(w / 2, h - cy);
  const light = ctx.createRadialGradient(cx, cy, 0, cx, cy, r);
  light.addColorStop(0, '#2e7d3238');
  light.addColorStop(0.55, '#2e7d3200');
  ctx.fillStyle = light;
  ctx.fillRect(0, 0, w, h);

  // The grain: the same noise tile, 240 px, blended as an overlay at 3.5 %.
  const tile = document.createElement('canvas');
  tile.width = tile.height = Math.round(240 * dpr);
  tile.getContext('2d')?.drawImage(grain, 0, 0, tile.width, tile.height);
  const pattern = ctx.createPattern(tile, 'repeat');
  if (pattern) {
    ctx.globalCompositeOperation = 'overlay';
    ctx.globalAlpha = 0.035;
    ctx.fillStyle = pattern;
    ctx.fillRect(0, 0, w, h);
    ctx.globalCompositeOperation = 'source-over';
    ctx.globalAlpha = 1;
  }
}

/**
 * Puts the painted background behind `host`. Where no 2D canvas is available
 * the stylesheet's plain dark colour stays; nothing else depends on it.
 */
export async function paintBackdrop(host: HTMLElement): Promise<void> {
  const canvas = document.createElement('canvas');
  if (!canvas.getContext?.('2d')) return;
  canvas.className = 'backdrop';
  canvas.setAttribute('aria-hidden', 'true');
  if (!(await paintFresh(canvas))) return;
  host.prepend(canvas);

  let pending = 0;
  let size = `${window.innerWidth}x${window.innerHeight}`;
  window.addEventListener('resize', () => {
    window.clearTimeout(pending);
    pending = window.setTimeout(() => {
      const now = `${window.innerWidth}x${window.innerHeight}`;
      if (now === size) return;
      size = now;
      void paintFresh(canvas);
    }, 150);
  });
}

/**
 * Loads the art and the grain, paints, and lets both go: held between paints,
 * the decoded art (8 MB at 1920×1080) and the grain's SVG document would stay
 * in memory for the life of the window to serve a resize now and then.
 */
async function paintFresh(canvas: HTMLCanvasElement): Promise<boolean> {
  try {
    const [image, grain] = await Promise.all([load(art), load(GRAIN)]);
    paint(canvas, image, grain);
    image.src = '';
    grain.src = '';
    return true;
  } catch {
    return false;
  }
}

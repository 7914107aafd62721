// The QR decoder part: reads the text of a QR code in an image the user dropped or pasted.
import jsQR from 'jsqr';
import { provide } from './runtime';

export interface QrDecoder {
  // The code's text, or null when the image holds no readable code.
  decode(image: Blob): Promise<string | null>;
}

async function decode(image: Blob): Promise<string | null> {
  const bitmap = await createImageBitmap(image);
  // Large photos are scaled down: the decoder's time grows with the pixels.
  const scale = Math.min(1, 1600 / Math.max(bitmap.width, bitmap.height));
  const width = Math.max(1, Math.round(bitmap.width * scale));
  const height = Math.max(1, Math.round(bitmap.height * scale));
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('no canvas to read the image with');
  ctx.drawImage(bitmap, 0, 0, width, height);
  bitmap.close();
  const pixels = ctx.getImageData(0, 0, width, height);
  const found = jsQR(pixels.data, width, height, { inversionAttempts: 'attemptBoth' });
  return found ? found.data : null;
}

export const qr: QrDecoder = provide<QrDecoder>('qr', { decode });

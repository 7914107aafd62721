// The lazily loaded parts, each its own chunk of the bundle.
import { load } from './runtime';
import type { Graph3d } from './graph3d';
import type { QrDecoder } from './qr';

export const loadGraph3d = (): Promise<Graph3d> => load<Graph3d>('graph3d', () => import('./graph3d'));
export const loadQr = (): Promise<QrDecoder> => load<QrDecoder>('qr', () => import('./qr'));

// The cards' photos as data: URLs, given inline or read once from the vault file they name.
import type { Contact } from '../commands.gen';
import { invoke } from '../client';
import { showablePhoto } from './model';

export interface Photos {
  of(c: Contact): Promise<string | null>;
  clear(): void;
}

export function photoCache(): Photos {
  const photos = new Map<string, Promise<string | null>>();
  const of = (c: Contact): Promise<string | null> => {
    const uri = c.photoUri;
    if (!uri) return Promise.resolve(null);
    if (/^data:/i.test(uri)) return Promise.resolve(showablePhoto(uri));
    const key = `${c.vault}/${uri}`;
    let p = photos.get(key);
    if (!p) {
      p = invoke('fs_read', { vault: c.vault, path: uri })
        .then((f) => (f.bytesBase64 && f.mime ? showablePhoto(`data:${f.mime};base64,${f.bytesBase64}`) : null))
        .catch(() => null);
      photos.set(key, p);
    }
    return p;
  };
  return { of, clear: () => photos.clear() };
}

// The pictures pages embed, read once for each vault and file. An embed draws as soon as its
// file is there, and again when the file changes: the pictures read before are forgotten for
// the files that came, changed or went.
import type { FileEntry, FileView } from '../commands.gen';
import { isImage } from './attachments';

const IMAGE_MIME = /^image\/(png|jpeg|gif|webp|avif|bmp)$/;

// A file read as a picture a page can show: its data URL, or null for any other file.
export const imageUrl = (f: FileView): string | null =>
  f.bytesBase64 && IMAGE_MIME.test(f.mime) ? `data:${f.mime};base64,${f.bytesBase64}` : null;

export class EmbeddedImages {
  private cache = new Map<string, Promise<string | null>>();
  private hashes = new Map<string, string>();

  constructor(private read: (vault: string, path: string) => Promise<FileView>) {}

  data(vault: string, path: string | null): Promise<string | null> {
    if (!path) return Promise.resolve(null);
    const key = vault + '\n' + path;
    let got = this.cache.get(key);
    if (!got) {
      got = this.read(vault, path)
        .then(imageUrl)
        .catch(() => null);
      this.cache.set(key, got);
    }
    return got;
  }

  // The vault's files as listed now; true when the pages' embeds are to be drawn again. The
  // embeds that found no picture are asked again then: their file may be there now.
  changed(vault: string, entries: FileEntry[]): boolean {
    let changed = false;
    const seen = new Map<string, string>();
    for (const e of entries) {
      if (e.isDir || !isImage(e.path)) continue;
      seen.set(e.path, e.hash);
      if (this.hashes.get(e.path) !== e.hash) {
        changed = true;
        this.cache.delete(vault + '\n' + e.path);
      }
    }
    for (const path of this.hashes.keys()) {
      if (!seen.has(path)) {
        changed = true;
        this.cache.delete(vault + '\n' + path);
      }
    }
    this.hashes = seen;
    if (!changed) return false;
    for (const [key, got] of this.cache)
      void got.then((url) => url === null && this.cache.get(key) === got && this.cache.delete(key));
    return true;
  }

  // Another vault's files come next: every picture of them is news.
  forgetFiles(): void {
    this.hashes.clear();
  }
}

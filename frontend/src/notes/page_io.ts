// A page session's reads and writes, and the files stored beside a page, through the vault's
// file commands.
import { invoke } from '../client';
import { basename } from '../links';
import { visibleName } from '../names';
import { showError } from '../shell';
import { attachmentLink, attachmentName, freeAttachmentPath, isImage, toBase64 } from './attachments';
import type { PageIO } from './save';
import { pageText } from './state';

// The content hash as the store writes it: SHA-256, in lower-case hex. None where the
// window has no crypto (an insecure context).
export async function sha256Hex(text: string): Promise<string | null> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return null;
  const bytes = new Uint8Array(await subtle.digest('SHA-256', new TextEncoder().encode(text)));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function pageIO(vault: string): PageIO {
  return {
    read: async (path) => {
      const f = await invoke('fs_read', { vault, path });
      const text = pageText(f);
      if (text === null) throw { code: 'bad_request', message: 'this file is not text' };
      return { text, rev: f.entry.rev };
    },
    write: (path, text, parentRev) => invoke('fs_write', { vault, path, text, parentRev }),
    digest: sha256Hex,
  };
}

// A path as a copy's disk tells names apart: one that ignores case (`foldsCase`, an exFAT or
// FAT stick) takes "plan.md" for "Plan.md", so either name is the other's.
export function nameKey(path: string, foldsCase: boolean): string {
  return foldsCase ? path.toLowerCase() : path;
}

// Files pasted or dropped into a page, stored in `folder` under names not `taken` (nor, on a
// copy whose disk ignores case, one of them in another case): what the page is to name, in the
// order they came. A file that cannot be stored is said and left out.
export async function storeFiles(
  vault: string,
  folder: string,
  files: File[],
  taken: Set<string>,
  foldsCase = false,
): Promise<{ text: string; image: boolean }[]> {
  const links: { text: string; image: boolean }[] = [];
  const keys = new Set([...taken].map((p) => nameKey(p, foldsCase)));
  const isTaken = (p: string) => keys.has(nameKey(p, foldsCase));
  const take = (p: string) => {
    taken.add(p);
    keys.add(nameKey(p, foldsCase));
  };
  for (const file of files) {
    try {
      const bytesBase64 = toBase64(new Uint8Array(await file.arrayBuffer()));
      let path = freeAttachmentPath(folder, attachmentName(file.name, file.type, new Date()), isTaken);
      for (let tries = 0; ; tries++) {
        try {
          await invoke('fs_write', { vault, path, bytesBase64, parentRev: 0 });
          break;
        } catch (error) {
          // Taken meanwhile (a sync brought a file of that name): the next free name.
          if ((error as { code?: string }).code !== 'conflict' || tries >= 3) throw error;
          take(path);
          path = freeAttachmentPath(folder, basename(path), isTaken);
        }
      }
      take(path);
      links.push({ text: attachmentLink(path, taken, file.type), image: isImage(path, file.type) });
    } catch (error) {
      showError(error, `Adding ${visibleName(file.name || 'the file')}`);
    }
  }
  return links;
}

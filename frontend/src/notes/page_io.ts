// A page session's reads and writes, through the vault's file commands.
import { invoke } from "../client";
import type { PageIO } from "./save";

// The content hash as the store writes it: SHA-256, in lower-case hex. None where the
// window has no crypto (an insecure context).
export async function sha256Hex(text: string): Promise<string | null> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return null;
  const bytes = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(text)));
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

export function pageIO(vault: string): PageIO {
  return {
    read: async (path) => {
      const f = await invoke("fs_read", { vault, path });
      if (typeof f.text !== "string") throw { code: "bad_request", message: "this file is not text" };
      return { text: f.text, rev: f.entry.rev };
    },
    write: (path, text, parentRev) => invoke("fs_write", { vault, path, text, parentRev }),
    digest: sha256Hex,
  };
}

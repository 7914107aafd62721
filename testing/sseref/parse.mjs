// Reads an event-stream body from standard input (fed to the parser in the piece sizes given
// as the first argument, comma-separated, the last repeating) and prints one JSON line per
// event: {"data", "event"}.
import { createParser } from 'eventsource-parser';

const sizes = (process.argv[2] || '65536').split(',').map(Number);
const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const body = Buffer.concat(chunks);
const decoder = new TextDecoder('utf-8', { fatal: false });
const out = [];
const parser = createParser({
  onEvent(event) {
    out.push(JSON.stringify({ data: event.data, event: event.event ?? null }));
  },
});
let at = 0;
for (let i = 0; at < body.length; i++) {
  const size = sizes[Math.min(i, sizes.length - 1)];
  parser.feed(decoder.decode(body.subarray(at, at + size), { stream: true }));
  at += size;
}
parser.feed(decoder.decode());
process.stdout.write(out.map((line) => line + '\n').join(''));

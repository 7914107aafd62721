// Placeholder of the backlink index worker; the notes screens bring the real one.
import { serve } from '../workers/protocol';

serve({
  ping: () => 'backlinks',
});

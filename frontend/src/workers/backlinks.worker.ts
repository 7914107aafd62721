// The backlink index, off the main thread: building it reads every page of the vault. The
// graph's reading and its force layout run here too, so that the page only draws. Like main.ts
// this puts screens' parts together, so it stands outside their folders.
import { serve } from './protocol';
import { layoutHandlers } from './layout_stepper';
import { backlinkHandlers } from './backlinks_handlers';
import { graphHandlers } from './graph_handlers';

serve({ ...backlinkHandlers(), ...layoutHandlers(), ...graphHandlers() });

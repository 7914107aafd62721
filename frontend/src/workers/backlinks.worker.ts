// The backlink index, off the main thread: building it reads every page of the vault. The
// graph's force layout runs here too, so that turning the graph stays smooth while it settles,
// and its reading, so that the page only hands the texts on and draws.
// Like main.ts this puts screens' parts together, so it stands outside their folders.
import { serve } from './protocol';
import { layoutHandlers } from './layout_stepper';
import { backlinkHandlers } from './backlinks_handlers';
import { graphReader } from './graph_reader';

serve({ ...backlinkHandlers(), ...layoutHandlers(), ...graphReader() });

// The backlink index, off the main thread: building it reads every page of the vault.
import { serve } from "../workers/protocol";
import { backlinkHandlers } from "./backlinks_handlers";

serve(backlinkHandlers());

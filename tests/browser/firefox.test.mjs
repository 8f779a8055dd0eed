// The extension and the native host in Debian's firefox-esr.
import { browserSuite } from './suite.mjs';

browserSuite('firefox');

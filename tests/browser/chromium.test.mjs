// The extension and the native host in Debian's chromium.
import { browserSuite } from './suite.mjs';

browserSuite('chromium');

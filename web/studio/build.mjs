// Builds the studio pages into one folder: node build.mjs OUTDIR. The page entries are
// bundled with their npm packages (the editor) into OUTDIR; the static files of public/
// are copied beside them. The build has no network: the packages come from
// node_modules, which scripts/setup installs with npm ci from the lockfile.
import { build } from "esbuild";
import { cpSync, existsSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error("usage: node build.mjs OUTDIR");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
cpSync(join(here, "public"), out, { recursive: true });
await build({
  entryPoints: { studio: join(here, "src/studio.js"), dashboard: join(here, "src/dashboard.js") },
  outdir: out,
  bundle: true,
  format: "esm",
  target: "es2022",
  minify: true,
  sourcemap: false,
  legalComments: "linked",
  logLevel: "warning",
});

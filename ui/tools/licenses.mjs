// The two component lists of the info dialog, written by the UI build into dist/licenses/:
//   backend.json  the Debian packages the program links (from dpkg and their copyright files)
//   ui.json       the npm packages whose code ends up in the bundle (from node_modules)
// Each is a list of {name, version, license}, sorted by name.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join, sep } from 'node:path';

/** The development packages the back end builds against (CMakeLists.txt's find_package list). */
export const BACKEND_DEV_PACKAGES = [
  'libssl-dev',
  'libfmt-dev',
  'zlib1g-dev',
  'libboost1.81-dev',
  'liblua5.4-dev',
  'portaudio19-dev',
  'libasound2-dev',
  'libkissfft-dev',
  'libgtk-3-dev',
  'libwebkit2gtk-4.1-dev',
];

/**
 * The run-time packages behind one development package: its dependencies pinned to its own
 * version, without development, introspection and C++-binding packages. A header-only package
 * (no such dependency) stands for itself.
 */
export function runtimePackages(devPackage, version, depends) {
  const found = [];
  for (const alternative of depends.split(',')) {
    const match = alternative.trim().match(/^([a-z0-9][a-z0-9+.-]*)(?::\w+)? \(= ([^)]+)\)$/);
    if (!match || match[2] !== version) continue;
    const name = match[1];
    if (name.endsWith('-dev') || name.startsWith('gir1.2-') || /cpp\d*$/.test(name)) continue;
    found.push(name);
  }
  return found.length > 0 ? found : [devPackage];
}

/** The licence of a machine-readable Debian copyright file: that of its "Files: *" paragraph. */
export function debianLicense(copyright) {
  if (!/^Format:/m.test(copyright)) return null;
  for (const paragraph of copyright.split(/\n\s*\n/)) {
    if (!/^Files:\s*\*\s*$/m.test(paragraph)) continue;
    const license = paragraph.match(/^License:\s*(.+)$/m);
    if (license) return license[1].trim();
  }
  return null;
}

function dpkgField(pkg, format) {
  try {
    return execFileSync('dpkg-query', ['-W', `-f=${format}`, pkg], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
}

/** The back end's list; empty where dpkg is missing (the dialog then shows only the other list). */
export function backendComponents(devPackages = BACKEND_DEV_PACKAGES) {
  const seen = new Map();
  for (const dev of devPackages) {
    const line = dpkgField(dev, '${Version}\t${Depends}');
    if (line === null) continue;
    const [version, depends = ''] = line.split('\t');
    for (const name of runtimePackages(dev, version, depends)) {
      if (seen.has(name)) continue;
      const own = dpkgField(name, '${Version}') ?? version;
      const copyright = join('/usr/share/doc', name, 'copyright');
      const license = existsSync(copyright) ? debianLicense(readFileSync(copyright, 'utf8')) : null;
      seen.set(name, { name, version: own, license: license ?? `see ${copyright}` });
    }
  }
  return sortByName([...seen.values()]);
}

/** The folder of the npm package a bundled module file belongs to, or null for the UI's own code. */
export function packageFolder(moduleId) {
  const file = moduleId.replace(/^\0/, '').split('?')[0];
  const marker = `${sep}node_modules${sep}`;
  const at = file.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = file.slice(at + marker.length).split(sep);
  const parts = rest[0]?.startsWith('@') ? rest.slice(0, 2) : rest.slice(0, 1);
  return file.slice(0, at + marker.length) + parts.join(sep);
}

/** The npm packages of the given bundled module files, read from their package.json. */
export function uiComponents(moduleIds) {
  const seen = new Map();
  for (const id of moduleIds) {
    const folder = packageFolder(id);
    if (!folder || seen.has(folder)) continue;
    const manifest = join(folder, 'package.json');
    if (!existsSync(manifest)) continue;
    const pkg = JSON.parse(readFileSync(manifest, 'utf8'));
    seen.set(folder, { name: pkg.name, version: pkg.version, license: licenseText(pkg.license) });
  }
  const byName = new Map([...seen.values()].map((entry) => [`${entry.name}@${entry.version}`, entry]));
  return sortByName([...byName.values()]);
}

const licenseText = (license) =>
  typeof license === 'string' ? license : license && typeof license.type === 'string' ? license.type : 'UNKNOWN';

const sortByName = (list) => list.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));

/** The vite plugin that writes both lists next to the bundle. */
export function componentLicenses() {
  return {
    name: 'lumavant-component-licenses',
    apply: 'build',
    generateBundle(_options, bundle) {
      const modules = Object.values(bundle).flatMap((chunk) => (chunk.type === 'chunk' ? Object.keys(chunk.modules) : []));
      const emit = (fileName, list) => this.emitFile({ type: 'asset', fileName, source: JSON.stringify(list, null, 1) + '\n' });
      emit('licenses/backend.json', backendComponents());
      emit('licenses/ui.json', uiComponents(modules));
    },
  };
}


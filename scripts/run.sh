#!/usr/bin/env bash
# Installs what is missing, builds, makes the demo card image when there is
# none, and starts the program in the project folder (its Data, TmpPdf and
# Cards folders are made there). Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
if ./build/cli/thtool --help 2>/dev/null | grep -q '^  demo'; then
  ./build/cli/thtool demo || echo "Демонстрационный образ карты не создан" >&2
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Нет дисплея: программа запущена под Xvfb (xvfb-run)." >&2
  exec xvfb-run -a ./build/app/thservice
fi
exec ./build/app/thservice

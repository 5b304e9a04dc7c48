#!/usr/bin/env bash
# Installs what is missing, builds, makes the demo card image when there is
# none, and starts the program in the project folder (its Data, tmpPdf and
# Cards folders are made there).
# Without a display it says so and stops; TH_XVFB=1 runs it under Xvfb instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# A PDF viewer for the reports, when the desktop has none of the usual ones.
have_viewer=0
for v in evince okular atril qpdfview xreader mupdf zathura; do
  command -v "$v" >/dev/null 2>&1 && have_viewer=1 && break
done
if [ "$have_viewer" = 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends mupdf >/dev/null || echo "Программа просмотра pdf не установлена" >&2
fi
scripts/build.sh build
if ./build/cli/thtool --help 2>/dev/null | grep -q '^  demo'; then
  ./build/cli/thtool demo || echo "Демонстрационный образ карты не создан" >&2
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if [ "${TH_XVFB:-0}" = 1 ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" ./build/app/thservice
  fi
  echo "Нет дисплея (DISPLAY не задан): программа собрана в build/app/thservice," >&2
  echo "но окно показать негде. Запустите в графическом сеансе или с TH_XVFB=1." >&2
  exit 0
fi
exec ./build/app/thservice

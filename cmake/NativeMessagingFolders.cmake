# The folders where browsers on Debian read system-wide native-messaging host
# manifests, as "browser=folder" pairs. quendle-native-host install --system
# uses the same folders.
#
# Brave documents no folder of its own on Linux and reads Google Chrome's;
# it shares that entry. Vivaldi documents no system-wide folder: its users
# install the manifest for themselves (quendle-native-host install vivaldi).
set(QUENDLE_SYSTEM_MANIFEST_FOLDERS
  "chromium=/etc/chromium/native-messaging-hosts"
  "chrome=/etc/opt/chrome/native-messaging-hosts"
  "brave=/etc/opt/chrome/native-messaging-hosts"
  "edge=/etc/opt/edge/native-messaging-hosts"
  "firefox=/usr/lib/mozilla/native-messaging-hosts")

#!/bin/sh
# Runs one installer test case as root in an isolated root, so that the install script and the
# installer can do what they do on a Mac without touching this machine's own files.
#
#   isolated-root.sh APP_BUNDLE STANDINS CASE_DIR
#
# In a private mount namespace: a tmpfs becomes the new root, with an overlay of the host's /usr
# (under STANDINS/usr: sw_vers, uname, ditto, BSD stat and mv, codesign, osascript, /usr/sbin/chown;
# changes stay in the namespace, so a case can remove a stand-in) and a read-only one of /etc (with a
# `wheel` group of id 0, as on macOS), /proc, /dev/null, /dev/full, a copy of APP_BUNDLE in
# /Applications and CASE_DIR/files/* in /case. Inside, CASE_DIR/setup.sh prepares the state (failing
# stops the case), then CASE_DIR/command.sh runs in a new session without a terminal, display or
# inherited environment. Its standard output, standard error and status, the tree under /Library,
# the codesign and osascript stand-ins' logs and the last script osascript ran as root are copied
# back to CASE_DIR as out, err, status, tree, codesign.log, osascript.log and shell-script.
# Everything else vanishes with the namespace.
set -eu
[ "$#" -eq 3 ] || { echo "usage: $0 APP_BUNDLE STANDINS CASE_DIR" >&2; exit 2; }
exec /usr/bin/unshare --mount --propagation private --fork -- /bin/sh -eu -c '
app=$1 standins=$2 case=$3
root=$case/root layers=$case/layers
/usr/bin/mkdir -p "$root" "$layers/etc" "$layers/usr"
/usr/bin/cp -R "$standins/usr/." "$layers/usr/"
/usr/bin/cp /etc/group "$layers/etc/group"
echo "wheel:x:0:root" >>"$layers/etc/group"

/usr/bin/mount -t tmpfs -o mode=755 isolated-root "$root"
/usr/bin/mkdir "$layers/changes"
/usr/bin/mount -t tmpfs -o mode=755 usr-changes "$layers/changes"
/usr/bin/mkdir "$layers/changes/upper" "$layers/changes/work"
/usr/bin/mkdir "$root/usr" "$root/etc" "$root/proc" "$root/dev" "$root/tmp" "$root/case" \
  "$root/standin" "$root/Applications"
/usr/bin/chmod 1777 "$root/tmp"
/usr/bin/mount -t overlay overlay \
  -o "lowerdir=$layers/usr:/usr,upperdir=$layers/changes/upper,workdir=$layers/changes/work" "$root/usr"
/usr/bin/mount -t overlay overlay -o "lowerdir=$layers/etc:/etc" "$root/etc"
for link in bin sbin lib lib32 lib64 libx32; do
  if [ -L "/$link" ]; then /usr/bin/ln -s "$(/usr/bin/readlink "/$link")" "$root/$link"; fi
done
for device in null full; do
  /usr/bin/touch "$root/dev/$device"
  /usr/bin/mount --bind "/dev/$device" "$root/dev/$device"
done
/usr/bin/mount -t proc proc "$root/proc"
/usr/bin/cp -R "$app" "$root/Applications/"
/usr/bin/cp "$case/setup.sh" "$case/command.sh" "$root/case/"
if [ -d "$case/files" ]; then /usr/bin/cp -R "$case/files/." "$root/case/"; fi
echo arm64 >"$root/standin/machine"
echo 14.5 >"$root/standin/version"
echo accept >"$root/standin/codesign"
/usr/bin/cp /usr/bin/mv "$root/standin/host-mv"

inside() { /usr/sbin/chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C HOME=/ "$@"; }
inside /bin/sh -eu /case/setup.sh </dev/null
inside /usr/bin/setsid --wait /bin/sh -c \
  "/bin/sh /case/command.sh </dev/null >/case/out 2>/case/err; echo \$? >/case/status" </dev/null
inside /bin/sh -c "/usr/bin/find /Library -printf \"%p %U:%G %m %y\\n\" 2>/dev/null | /usr/bin/sort >/case/tree" || true
/usr/bin/touch "$root/standin/codesign.log" "$root/standin/osascript.log" "$root/standin/shell-script"
/usr/bin/cp "$root/case/out" "$root/case/err" "$root/case/status" "$root/case/tree" "$root/standin/codesign.log" \
  "$root/standin/osascript.log" "$root/standin/shell-script" "$case/"
' isolated-root "$@"

#!/bin/sh
# PID 1 of the real-kernel test machine (scripts/test-kernel). Loads the USB
# gadget and storage modules, then either runs the scenarios
# (kalvix.mode=scenarios) or attaches the images of /kalvix/data/extra and runs
# the command of /kalvix/data/run-command (kalvix.mode=run). Results go to the
# console; the machine powers off at the end.
export PATH=/kalvix/bin:/bin
export HOME=/tmp
echo # the firmware's last console line ends without one
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

mode=scenarios
for word in $(cat /proc/cmdline); do
  case $word in kalvix.mode=*) mode=${word#kalvix.mode=};; esac
done

uptime_s() { cut -d' ' -f1 /proc/uptime; }

# Modules in load order; dummy_hcd with one controller per possible device.
while read -r module; do
  case $module in
    dummy_hcd.ko) insmod /lib/modules/$module num=8;;
    usb-storage.ko|usb_storage.ko) insmod /lib/modules/$module delay_use=0;;
    *) insmod /lib/modules/$module;;
  esac || echo "KALVIX-TEST NOTE insmod $module failed"
done < /lib/modules/order
mount -t configfs configfs /sys/kernel/config

# plug INDEX IMAGE [FRONT-END OPTIONS]: serves IMAGE as a USB disk on controller
# dummy_udc.INDEX and waits until its /dev/sdX exists (printed).
plug() {
  index=$1 image=$2
  shift 2
  gadget=/sys/kernel/config/usb_gadget/kvx$index
  mkdir -p $gadget/strings/0x409 $gadget/configs/c.1/strings/0x409 $gadget/functions/ffs.kvx$index
  echo 0x1d6b > $gadget/idVendor       # Linux Foundation, multifunction composite (test IDs)
  echo 0x0104 > $gadget/idProduct
  echo "KVXTEST$index" > $gadget/strings/0x409/serialnumber
  echo "Kalvix test" > $gadget/strings/0x409/product
  echo c1 > $gadget/configs/c.1/strings/0x409/configuration
  ln -s $gadget/functions/ffs.kvx$index $gadget/configs/c.1/
  mkdir -p /dev/ffs-$index
  mount -t functionfs kvx$index /dev/ffs-$index
  # Its output goes to files: a caller's $(plug ...) would otherwise wait for it to end.
  kalvix-usb-device --gadget $gadget --log /tmp/usb-$index.log "$@" /dev/ffs-$index "$image" \
    > /tmp/usb-$index.err 2>&1 < /dev/null &
  i=0
  while [ ! -e /dev/ffs-$index/ep2 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  echo dummy_udc.$index > $gadget/UDC
  disk_of $index 300
}

# disk_of INDEX [TENTHS]: the /dev/sdX behind controller INDEX, waiting up to TENTHS/10 s.
disk_of() {
  i=0
  while [ $i -lt "${2:-1}" ]; do
    for block in /sys/block/sd*; do
      [ -e "$block/device" ] || continue
      case $(readlink -f "$block/device") in
        */dummy_hcd.$1/*) [ -b /dev/${block##*/} ] && { echo /dev/${block##*/}; return 0; };;
      esac
    done
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# replug INDEX: binds controller INDEX's gadget again and waits for its disk.
replug() {
  echo dummy_udc.$1 > /sys/kernel/config/usb_gadget/kvx$1/UDC
  disk_of $1 300
}

if [ "$mode" = scenarios ]; then
  . /kalvix/guest-scenarios.sh
  echo "KALVIX-TEST END"
else
  echo "KALVIX-RUN-BEGIN"
  n=0
  for image in /kalvix/data/extra/*; do
    case $image in *.json) continue;; esac
    disk=$(plug $n "$image") && echo "${image##*/} -> $disk" || echo "${image##*/}: no disk appeared"
    n=$((n + 1))
  done
  cd /kalvix/data
  sh -c "$(cat /kalvix/data/run-command)" 2>&1
  echo "KALVIX-RUN-STATUS $?"
fi
sync
poweroff -f

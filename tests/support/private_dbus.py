# A private D-Bus daemon for tests: start(folder, kind) ("system" or "session") writes a
# configuration under which every local user may own and reach every name, starts dbus-daemon on
# the socket <folder>/<kind>-bus and returns (process, address); the address is empty when the
# daemon did not start. The caller stops the process.
import os
import subprocess


def start(folder, kind):
    config = os.path.join(folder, kind + '-bus.conf')
    with open(config, 'w') as f:
        f.write('''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%s</type>
  <listen>unix:path=%s/%s-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
''' % (kind, folder, kind))
    process = subprocess.Popen(['dbus-daemon', '--config-file=' + config, '--nofork', '--print-address=1'],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return process, process.stdout.readline().strip()

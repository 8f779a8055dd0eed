#!/usr/bin/python3
# A private system bus with the fingerprint daemon and a virtual reader, for the fingerprint
# tests. Usage: fprint_rig.py FOLDER MODE, MODE being "enrolled" (the daemon, the reader, and the
# finger "finger-a" enrolled for the current user), "no-reader" (the daemon without a reader) or
# "no-daemon" (the bus and the authority alone). Prints "bus <address>" when ready ("skip
# <reason>" when the machine lacks a package), then obeys lines on standard input:
#   scan ID | retry CODE   the reader sees finger ID / asks for a new scan (once the reader is open)
#   error CODE             the reader fails with the device error CODE (once the reader is open)
#   other-verify           another client of the bus claims the reader, verifies "finger-a" on it
#                          and releases it; answers "verified STATUS" (STATUS: the last one it heard)
#   scan-once ID           the reader sees finger ID if it is open now: answers "scan-once sent",
#                          or "scan-once closed" when nobody holds the reader
#   open                   answers "open" once the reader is open (claimed by someone)
#   claimable              answers "claimable yes" when the reader can be claimed and released
#   kill                   kills the daemon; answers "killed"
#   forge-match            another peer of the bus claims, in the daemon's words, that the
#                          reader matched and that the daemon left the bus; answers "forged"
#   quit (or end of input) stops everything it started.
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import private_dbus  # noqa: E402

folder, mode = sys.argv[1], sys.argv[2]
DEADLINE = 60  # seconds: generous, for a loaded machine


def say(*words):
    print(*words, flush=True)


try:
    import dbus
    import dbus.lowlevel
    import dbus.mainloop.glib
    from gi.repository import GLib
    import dbusmock  # noqa: F401 (the authority stand-in is its polkitd template)
except ImportError as e:
    say('skip needs python3-dbusmock (and python3-dbus, python3-gi):', e)
    sys.exit(0)


def find_daemon():
    for path in ('/usr/libexec/fprintd', '/usr/lib/fprintd/fprintd'):
        if os.access(path, os.X_OK):
            return path
    return None


daemon_path = find_daemon()
if not daemon_path or not any(os.access(os.path.join(p, 'dbus-daemon'), os.X_OK)
                              for p in os.environ.get('PATH', '').split(':') if p):
    say('skip needs fprintd and dbus-daemon')
    sys.exit(0)

started = []


def stop_all(*_):
    for p in reversed(started):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def until(what, check):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.02)
    stop_all()
    say('failed waiting for', what)
    sys.exit(1)


signal.signal(signal.SIGTERM, lambda *_: (stop_all(), sys.exit(1)))

state, run = os.path.join(folder, 'state'), os.path.join(folder, 'run')
os.makedirs(state, exist_ok=True)
os.makedirs(run, exist_ok=True)
bus, address = private_dbus.start(folder, 'system')
started.append(bus)
if not address:
    stop_all()
    say('failed the bus did not start')
    sys.exit(1)
os.environ['DBUS_SYSTEM_BUS_ADDRESS'] = address

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
conn = dbus.bus.BusConnection(address)
started.append(subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', '--system', '--template', 'polkitd'],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
until('the authority', lambda: conn.name_has_owner('org.freedesktop.PolicyKit1'))
conn.get_object('org.freedesktop.PolicyKit1', '/org/freedesktop/PolicyKit1/Authority').SetAllowed(
    ['net.reactivated.fprint.device.enroll', 'net.reactivated.fprint.device.verify'],
    dbus_interface='org.freedesktop.DBus.Mock')

reader = os.path.join(folder, 'reader')
daemon = None
device = None
if mode != 'no-daemon':
    env = dict(os.environ, STATE_DIRECTORY=state, RUNTIME_DIRECTORY=run, FP_VIRTUAL_DEVICE=reader,
               FP_DRIVERS_WHITELIST='virtual_device' if mode == 'enrolled' else 'no_such_driver')
    daemon = subprocess.Popen([daemon_path, '-t'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(daemon)
    until('the daemon', lambda: conn.name_has_owner('net.reactivated.Fprint'))


def device_object():
    manager = conn.get_object('net.reactivated.Fprint', '/net/reactivated/Fprint/Manager')
    path = manager.GetDefaultDevice(dbus_interface='net.reactivated.Fprint.Manager')
    return dbus.Interface(conn.get_object('net.reactivated.Fprint', path), 'net.reactivated.Fprint.Device')


def connect_reader():
    # The reader listens only while it is open (claimed): poll until it is.
    end = time.monotonic() + DEADLINE
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(reader)
            return s
        except OSError:
            s.close()
            if time.monotonic() > end:
                return None
            time.sleep(0.02)


def send(command):
    s = connect_reader()
    if not s:
        return False
    s.sendall(command.encode())
    s.shutdown(socket.SHUT_WR)
    s.recv(64)
    s.close()
    return True


if mode == 'enrolled':
    device = device_object()
    loop = GLib.MainLoop()
    results = []

    def on_enroll(result, done):
        results.append(result)
        if done:
            loop.quit()

    device.connect_to_signal('EnrollStatus', on_enroll)
    device.Claim('')
    device.EnrollStart('right-index-finger')
    for _ in range(int(device.Get('net.reactivated.Fprint.Device', 'num-enroll-stages',
                                  dbus_interface='org.freedesktop.DBus.Properties'))):
        send('SCAN finger-a')
    GLib.timeout_add_seconds(DEADLINE, loop.quit)
    loop.run()
    device.EnrollStop()
    device.Release()
    if not results or results[-1] != 'enroll-completed':
        stop_all()
        say('failed enrolment ended with', results)
        sys.exit(1)

say('bus', address)
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == 'scan':
        say('sent' if send('SCAN ' + words[1]) else 'failed')
    elif words[0] == 'scan-once':
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(reader)
            s.sendall(('SCAN ' + words[1]).encode())
            s.shutdown(socket.SHUT_WR)
            s.recv(64)
            say('scan-once sent')
        except OSError:
            say('scan-once closed')
        finally:
            s.close()
    elif words[0] == 'error':
        say('sent' if send('ERROR ' + words[1]) else 'failed')
    elif words[0] == 'other-verify':
        heard = []

        def on_verify(result, done):
            heard.append(result)
            if done:
                loop.quit()

        watch = device.connect_to_signal('VerifyStatus', on_verify)
        try:
            device.Claim('')
            device.VerifyStart('any')
            send('SCAN finger-a')
            timer = GLib.timeout_add_seconds(DEADLINE, loop.quit)
            loop.run()
            GLib.source_remove(timer)
            device.VerifyStop()
            device.Release()
            say('verified', heard[-1] if heard else 'nothing')
        except dbus.DBusException as e:
            say('verified failed', e.get_dbus_name())
        watch.remove()
    elif words[0] == 'retry':
        say('sent' if send('RETRY ' + words[1]) else 'failed')
    elif words[0] == 'open':
        s = connect_reader()
        if s:
            s.close()
        say('open' if s else 'failed')
    elif words[0] == 'claimable':
        try:
            device.Claim('')
            device.Release()
            say('claimable yes')
        except dbus.DBusException as e:
            say('claimable no', e.get_dbus_name())
    elif words[0] == 'forge-match':
        forged = dbus.lowlevel.SignalMessage(device.object_path, 'net.reactivated.Fprint.Device', 'VerifyStatus')
        forged.append('verify-match', True, signature='sb')
        conn.send_message(forged)
        gone = dbus.lowlevel.SignalMessage('/org/freedesktop/DBus', 'org.freedesktop.DBus', 'NameOwnerChanged')
        gone.append('net.reactivated.Fprint', conn.get_name_owner('net.reactivated.Fprint'), '', signature='sss')
        conn.send_message(gone)
        conn.flush()
        say('forged')
    elif words[0] == 'kill':
        daemon.kill()
        daemon.wait()
        say('killed')
    elif words[0] == 'quit':
        break
stop_all()

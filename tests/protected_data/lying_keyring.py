#!/usr/bin/python3
# A Secret Service that keeps what it is given but gives back other bytes: the last byte of every
# secret read back is flipped (a faulty or hostile keyring provider; a real one cannot be made to
# do this). It serves a private session bus of its own under FOLDER (argv[1]), prints
# "bus <address>" when ready ("skip <reason>" without python3-dbus), and stops both when its
# standard input closes.
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import private_dbus  # noqa: E402


def say(*words):
    print(*words, flush=True)


try:
    import dbus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib
except ImportError as e:
    say('skip needs python3-dbus and python3-gi:', e)
    sys.exit(0)

folder = sys.argv[1]
bus_process, address = private_dbus.start(folder, 'session')
if not address:
    say('failed the bus did not start')
    sys.exit(1)

SERVICE = 'org.freedesktop.Secret.Service'
COLLECTION = 'org.freedesktop.Secret.Collection'
ITEM = 'org.freedesktop.Secret.Item'
ROOT = '/org/freedesktop/secrets'
DEFAULT = ROOT + '/collection/login'
SESSION = ROOT + '/session/s1'
items = {}  # path -> (attributes, secret bytes)


class Item(dbus.service.Object):
    @dbus.service.method(ITEM, in_signature='o', out_signature='(oayays)')
    def GetSecret(self, session):
        secret = bytearray(items[self._object_path][1])
        if secret:
            secret[-1] ^= 0x01
        return (SESSION, dbus.ByteArray(b''), dbus.ByteArray(bytes(secret)), 'application/octet-stream')


class Collection(dbus.service.Object):
    @dbus.service.method(COLLECTION, in_signature='a{sv}(oayays)b', out_signature='oo')
    def CreateItem(self, properties, secret, replace):
        attributes = dict(properties.get('org.freedesktop.Secret.Item.Attributes', {}))
        path = None
        for p, (a, _) in items.items():
            if replace and a == attributes:
                path = p
        if path is None:
            path = DEFAULT + '/i%d' % (len(items) + 1)
            Item(conn, path)
        items[path] = (attributes, bytes(secret[2]))
        return (path, '/')

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return dbus.Boolean(False, variant_level=1)


class Service(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature='sv', out_signature='vo')
    def OpenSession(self, algorithm, argument):
        return (dbus.String('', variant_level=1), SESSION)

    @dbus.service.method(SERVICE, in_signature='a{ss}', out_signature='aoao')
    def SearchItems(self, attributes):
        found = [p for p, (a, _) in items.items() if all(a.get(k) == v for k, v in attributes.items())]
        return (dbus.Array(found, signature='o'), dbus.Array([], signature='o'))

    @dbus.service.method(SERVICE, in_signature='s', out_signature='o')
    def ReadAlias(self, name):
        return DEFAULT if name == 'default' else '/'

    @dbus.service.method(SERVICE, in_signature='ao', out_signature='aoo')
    def Unlock(self, objects):
        return (dbus.Array(objects, signature='o'), '/')


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
conn = dbus.bus.BusConnection(address)
name = dbus.service.BusName('org.freedesktop.secrets', conn)
Service(conn, ROOT)
Collection(conn, DEFAULT)
loop = GLib.MainLoop()


def wait_for_end():
    sys.stdin.read()
    GLib.idle_add(loop.quit)


threading.Thread(target=wait_for_end, daemon=True).start()
say('bus', address)
loop.run()
bus_process.terminate()
bus_process.wait()

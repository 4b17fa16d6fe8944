#!/usr/bin/python3
"""A stand-in desktop portal for the appearance tests: owns
org.freedesktop.portal.Desktop on the session bus and answers the Settings
interface's Read for org.freedesktop.appearance color-scheme. Each line read
from standard input ("0", "1" or "2") becomes the new scheme and is announced
with SettingChanged. Prints "ready" once the name is owned."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = 'org.freedesktop.portal.Settings'


class Settings(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, '/org/freedesktop/portal/desktop')
        self.scheme = scheme

    @dbus.service.method(INTERFACE, in_signature='ss', out_signature='v')
    def Read(self, group, key):
        if (group, key) != ('org.freedesktop.appearance', 'color-scheme'):
            raise dbus.exceptions.DBusException('org.freedesktop.portal.Error.NotFound')
        # Older portals wrap the value twice, as this one does.
        return dbus.UInt32(self.scheme, variant_level=2)

    @dbus.service.signal(INTERFACE, signature='ssv')
    def SettingChanged(self, group, key, value):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    settings = Settings(bus, int(sys.argv[1]) if len(sys.argv) > 1 else 0)
    name = dbus.service.BusName('org.freedesktop.portal.Desktop', bus)
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        settings.scheme = int(line)
        settings.SettingChanged('org.freedesktop.appearance', 'color-scheme', dbus.UInt32(settings.scheme))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print('ready', flush=True)
    loop.run()
    del name


if __name__ == '__main__':
    main()

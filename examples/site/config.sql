-- Configuration database of the example device, built into etc/config.db.
--
-- The device's data lives in ordinary tables. zq_query names the queries
-- that templates may ask; each is one read-only statement whose named
-- parameters (:name) are bound from the request variables of that name,
-- NULL when the request has none. zq_error lists the statements that decide
-- whether an error is pending: the first one that yields a row wins, and its
-- first column is the message.

CREATE TABLE system (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);
INSERT INTO system VALUES
    ('model', 'Example AP 200'),
    ('hostname', 'ap-lab-1'),
    ('location', 'Lab "North" <2nd floor>'),
    ('firmware', '2.4.1'),
    ('uptime', '273645');

CREATE TABLE interface (
    position INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    address TEXT NOT NULL,
    state TEXT NOT NULL,
    description TEXT,
    rx_bytes INTEGER NOT NULL,
    tx_bytes INTEGER NOT NULL);
INSERT INTO interface VALUES
    (1, 'eth0', 'ethernet', '192.0.2.10/24', 'up', 'Uplink & management', 1234567, 7654321),
    (2, 'eth1', 'ethernet', '', 'down', 'Spare port <unused>', 0, 0),
    (3, 'wlan0', 'wireless', '198.51.100.1/24', 'up', 'Guests "Lobby"', 98765, 43210),
    (4, 'br0', 'bridge', '10.0.0.1/24', 'up', NULL, 5242880, 1048576);

CREATE TABLE wifi (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);
INSERT INTO wifi VALUES
    ('ssid', 'Example-Guest'),
    ('channel', '6'),
    ('max_channel', '13'),
    ('dns1', '192.0.2.53'),
    ('dns2', '198.51.100.53');

-- Texts of the errors the host reports, per language.
CREATE TABLE message (id TEXT NOT NULL, lang TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY (id, lang));
INSERT INTO message VALUES
    ('ssid.empty', 'en', 'The network name must not be empty.'),
    ('ssid.empty', 'de', 'Der Netzwerkname darf nicht leer sein.'),
    ('channel.range', 'en', 'The channel must be a number from 1 to 13.'),
    ('channel.range', 'de', 'Der Kanal muss eine Zahl von 1 bis 13 sein.');

CREATE TABLE zq_query (name TEXT PRIMARY KEY NOT NULL, statement TEXT NOT NULL);
INSERT INTO zq_query VALUES
    ('system.model', 'SELECT value FROM system WHERE key = ''model'''),
    ('system.hostname', 'SELECT value FROM system WHERE key = ''hostname'''),
    ('system.location', 'SELECT value FROM system WHERE key = ''location'''),
    ('system.firmware', 'SELECT value FROM system WHERE key = ''firmware'''),
    -- days, hours, minutes
    ('system.uptime', 'SELECT CAST(value AS INTEGER) / 86400,
                              printf(''%d'', CAST(value AS INTEGER) % 86400 / 3600),
                              printf(''%02d'', CAST(value AS INTEGER) % 3600 / 60)
                       FROM system WHERE key = ''uptime'''),
    -- name, kind, address, state, description, received, sent
    ('interfaces', 'SELECT name, kind, address, state, description, rx_bytes, tx_bytes
                    FROM interface ORDER BY position'),
    ('interfaces.up', 'SELECT name FROM interface WHERE state = ''up'''),
    -- one interface, chosen by the request variable ifname
    ('interface', 'SELECT name, kind, address, state, description FROM interface WHERE name = :ifname'),
    ('wifi.ssid', 'SELECT value FROM wifi WHERE key = ''ssid'''),
    ('wifi.channel', 'SELECT value FROM wifi WHERE key = ''channel'''),
    ('wifi.maxchannel', 'SELECT value FROM wifi WHERE key = ''max_channel'''),
    ('dns.1', 'SELECT value FROM wifi WHERE key = ''dns1'''),
    ('dns.2', 'SELECT value FROM wifi WHERE key = ''dns2''');

-- Errors of a submitted settings form, in the language of the request.
CREATE TABLE zq_error (position INTEGER PRIMARY KEY, statement TEXT NOT NULL);
INSERT INTO zq_error VALUES
    (1, 'SELECT text FROM message
         WHERE id = ''ssid.empty'' AND lang = coalesce(:lang, ''en'')
           AND :ssid IS NOT NULL AND trim(:ssid) = '''''),
    (2, 'SELECT text FROM message
         WHERE id = ''channel.range'' AND lang = coalesce(:lang, ''en'')
           AND :channel IS NOT NULL
           AND NOT (:channel GLOB ''[0-9]*'' AND NOT :channel GLOB ''*[^0-9]*''
                    AND CAST(:channel AS INTEGER) BETWEEN 1
                        AND (SELECT CAST(value AS INTEGER) FROM wifi WHERE key = ''max_channel''))');

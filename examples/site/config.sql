-- SPDX-License-Identifier: MIT
-- Configuration database of the example device, built into etc/config.db.
--
-- The device's data lives in ordinary tables. zq_query names the queries
-- that templates may ask; each is one read-only statement whose named
-- parameters (:name) are bound from the request variables of that name,
-- NULL when the request has none. zq_error lists the statements that decide
-- whether an error is pending: the first one that yields a row wins, and its
-- first column is the message. zq_field declares the request fields the
-- pages accept; zq_update saves a submitted form that passed zq_error.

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
    ('channel.range', 'de', 'Der Kanal muss eine Zahl von 1 bis 13 sein.'),
    ('dns.address', 'en', 'A DNS server address must be four numbers from 0 to 255 separated by dots.'),
    ('dns.address', 'de', 'Eine DNS-Serveradresse besteht aus vier Zahlen von 0 bis 255, getrennt durch Punkte.');

-- The languages of the site: zq_language is filled by the site's build
-- with the languages it compiles texts for, in their order; each link shows
-- the language's own name, or its code where language_name has none.
CREATE TABLE zq_language (position INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE);
CREATE TABLE language_name (code TEXT PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO language_name VALUES ('en', 'English'), ('de', 'Deutsch'), ('fr', 'Français');

-- The request fields the pages read: the CGI drops every other one. dns[1]
-- and dns[2] are the entries of the array dns.
CREATE TABLE zq_field (name TEXT PRIMARY KEY, max_length INTEGER NOT NULL, min_index INTEGER, max_index INTEGER);
INSERT INTO zq_field VALUES
    ('ssid', 32, NULL, NULL),
    ('channel', 3, NULL, NULL),
    ('dns[', 15, 1, 2);

-- The templates served without a login: the login page and its style.
-- Every other template needs a session (see docs/access-control.md).
CREATE TABLE zq_public (name TEXT PRIMARY KEY);
INSERT INTO zq_public VALUES ('login.html'), ('style.css');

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
    -- the bound of the page's channel loop, kept to the band's 14 channels
    ('wifi.maxchannel', 'SELECT min(max(CAST(value AS INTEGER), 1), 14) FROM wifi WHERE key = ''max_channel'''),
    ('dns.1', 'SELECT value FROM wifi WHERE key = ''dns1'''),
    ('dns.2', 'SELECT value FROM wifi WHERE key = ''dns2'''),
    -- the index range of the DNS list, as declared for the request
    ('dns.first', 'SELECT min_index FROM zq_field WHERE name = ''dns['''),
    ('dns.last', 'SELECT max_index FROM zq_field WHERE name = ''dns['''),
    -- code, name
    ('site.languages', 'SELECT l.code, coalesce(n.name, l.code) FROM zq_language l
                        LEFT JOIN language_name n ON n.code = l.code ORDER BY l.position');

-- Errors of a submitted settings form, in the language of the request, else
-- in English: a form is checked alike whatever its language.
CREATE TABLE zq_error (position INTEGER PRIMARY KEY, statement TEXT NOT NULL);
INSERT INTO zq_error VALUES
    (1, 'SELECT coalesce((SELECT text FROM message WHERE id = ''ssid.empty'' AND lang = :lang),
                         (SELECT text FROM message WHERE id = ''ssid.empty'' AND lang = ''en''))
         WHERE :ssid IS NOT NULL AND trim(:ssid) = '''''),
    (2, 'SELECT coalesce((SELECT text FROM message WHERE id = ''channel.range'' AND lang = :lang),
                         (SELECT text FROM message WHERE id = ''channel.range'' AND lang = ''en''))
         WHERE :channel IS NOT NULL
           AND NOT (:channel GLOB ''[0-9]*'' AND NOT :channel GLOB ''*[^0-9]*''
                    AND CAST(:channel AS INTEGER) BETWEEN 1
                        AND (SELECT CAST(value AS INTEGER) FROM wifi WHERE key = ''max_channel''))'),
    -- a DNS address is empty (none) or four numbers 0-255 joined by dots
    (3, 'WITH RECURSIVE
           given(i, v) AS (VALUES (1, :dns(1)), (2, :dns(2))),
           part(i, rest, octet, n) AS (
             SELECT i, v || ''.'', NULL, 0 FROM given WHERE v <> ''''
             UNION ALL
             SELECT i, substr(rest, instr(rest, ''.'') + 1), substr(rest, 1, instr(rest, ''.'') - 1), n + 1
             FROM part WHERE rest <> '''' AND n < 5)
         SELECT coalesce((SELECT text FROM message WHERE id = ''dns.address'' AND lang = :lang),
                         (SELECT text FROM message WHERE id = ''dns.address'' AND lang = ''en''))
         WHERE EXISTS (SELECT 1 FROM given WHERE v <> '''' AND (
                 v GLOB ''*[^0-9.]*''
                 OR (SELECT max(n) FROM part WHERE part.i = given.i) <> 4
                 OR EXISTS (SELECT 1 FROM part WHERE part.i = given.i AND n > 0
                            AND (octet = '''' OR length(octet) > 3 OR CAST(octet AS INTEGER) > 255))))');

-- Saving the settings form, all statements in one transaction. A field the
-- request does not bring is NULL and leaves its value as it is.
CREATE TABLE zq_update (position INTEGER PRIMARY KEY, statement TEXT NOT NULL);
INSERT INTO zq_update VALUES
    (1, 'UPDATE wifi SET value = :ssid WHERE key = ''ssid'' AND :ssid IS NOT NULL'),
    (2, 'UPDATE wifi SET value = :channel WHERE key = ''channel'' AND :channel IS NOT NULL'),
    (3, 'UPDATE wifi SET value = :dns(1) WHERE key = ''dns1'' AND :dns(1) IS NOT NULL'),
    (4, 'UPDATE wifi SET value = :dns(2) WHERE key = ''dns2'' AND :dns(2) IS NOT NULL');


<!DOCTYPE html>
<html lang="{{T_LANG_CODE}}">
<head>
<meta charset="utf-8">
<title>{{T_STATUS_TITLE:h}} - {{SYSTEM_HOSTNAME:h}}</title>
<style>
body { font-family: sans-serif; margin: 2em; }
table { border-collapse: collapse; }
th, td { text-align: left; padding: 0.2em 0.8em; border-bottom: 1px solid #ccc; }
tr.up td.state { color: #080; }
tr.down td.state { color: #a00; }
nav a { margin-right: 1em; }
</style>
</head>
<body>
<nav>
<a href="status.html?sid={{SID}}">{{T_NAV_STATUS}}</a>
<a href="network.html?sid={{SID}}">{{T_NAV_NETWORK}}</a>
<a href="wireless.html?sid={{SID}}">{{T_NAV_WIRELESS}}</a>
<a href="firewall.html?sid={{SID}}">{{T_NAV_FIREWALL}}</a>
<a href="system.html?sid={{SID}}">{{T_NAV_SYSTEM}}</a>
<a href="settings.html?sid={{SID}}">{{T_NAV_SETTINGS}}</a>
<a href="help.html?sid={{SID}}">{{T_NAV_HELP}}</a>
<a href="logout.html?sid={{SID}}">{{T_NAV_LOGOUT}}</a>
</nav>


{{>HEADER}}
<h1>{{T_STATUS_TITLE}}</h1>
<p class="intro">{{T_STATUS_INTRO}}</p>
<noscript>{{T_STATUS_NOSCRIPT}}</noscript>

<h2>{{T_STATUS_SYSTEM}}</h2>
<table class="facts">
<tr><th>{{T_STATUS_MODEL}}</th><td>{{SYSTEM_MODEL:h}}</td></tr>
<tr><th>{{T_STATUS_HOSTNAME}}</th><td>{{SYSTEM_HOSTNAME:h}}</td></tr>
<tr><th>{{T_STATUS_LOCATION}}</th><td>{{SYSTEM_LOCATION:h}}</td></tr>
<tr><th>{{T_STATUS_FIRMWARE}}</th><td>{{SYSTEM_FIRMWARE:h}}</td></tr>
<tr><th>{{T_STATUS_SERIAL}}</th><td>{{SYSTEM_SERIAL:h}}</td></tr>
<tr><th>{{T_STATUS_UPTIME}}</th><td>{{SYSTEM_UPTIME:h}}</td></tr>
<tr><th>{{T_STATUS_LOAD}}</th><td>{{SYSTEM_LOAD:h}}</td></tr>
<tr><th>{{T_STATUS_MEMORY}}</th><td>{{SYSTEM_MEMORY:h}}</td></tr>
</table>

<h2>{{T_STATUS_INTERFACES}} ({{IF_COUNT}})</h2>
<p class="hint">{{T_STATUS_HINT}}</p>
<table class="interfaces">
<tr><th>#</th><th>{{T_STATUS_IF_NAME}}</th><th>{{T_STATUS_IF_KIND}}</th><th>{{T_STATUS_IF_ADDRESS}}</th><th>{{T_STATUS_IF_DESCRIPTION}}</th><th>{{T_STATUS_IF_STATE}}</th><th>{{T_STATUS_IF_RECEIVED}}</th></tr>
{{#IF}}<tr class="{{CLASS}}">
<td>{{NUMBER}}</td><td>{{NAME:h}}</td><td>{{KIND:h}}</td><td>{{ADDRESS:h}}</td><td>{{DESCRIPTION:h}}</td>
<td class="state">{{STATE_TEXT}}</td>
<td>{{RECEIVED:h}}</td>
</tr>
{{/IF}}</table>
<p class="legend">{{T_STATUS_LEGEND}} <a href="status.html?sid={{SID}}">{{T_STATUS_REFRESH}}</a></p>
{{>FOOTER}}

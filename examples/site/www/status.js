// SPDX-License-Identifier: MIT
<?-- Data for the status page's script, escaped for JavaScript string
     literals, and the script that fills the summary line in. ?>
<?setvariable var:host "<?querytext 'system.hostname'?>"?>
<?setvariable var:location "<?querytext 'system.location'?>"?>
var zqStatus = {
  host: "<?printjs $var:host?>",
  location: "<?printjs $var:location?>",
  interfaces: [<?multiqueryjs 'interfaces' `{ name: "$1", state: "$4", description: "$5" }, `?>],
  up: <?multiquerycount 'interfaces.up'?>
};
(function () {
  var summary = document.getElementById('summary');
  if (!summary) return;
  var text = summary.getAttribute('data-format')
    .replace('{host}', zqStatus.host)
    .replace('{location}', zqStatus.location)
    .replace('{up}', String(zqStatus.up))
    .replace('{total}', String(zqStatus.interfaces.length));
  summary.textContent = text;
  summary.className = 'filled';
})();

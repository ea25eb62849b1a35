
<footer>
<p>{{SYSTEM_MODEL:h}}, {{T_FOOTER_FIRMWARE}} {{SYSTEM_FIRMWARE:h}}</p>
<p>{{T_FOOTER_COPYRIGHT}} <a href="privacy.html">{{T_FOOTER_PRIVACY}}</a> <a href="imprint.html">{{T_FOOTER_IMPRINT}}</a> <a href="licenses.html">{{T_FOOTER_LICENSES}}</a> <a href="contact.html">{{T_FOOTER_CONTACT}}</a></p>
</footer>
</body>
</html>

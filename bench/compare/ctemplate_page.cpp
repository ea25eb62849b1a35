// SPDX-License-Identifier: MIT
// The status page rendered with ctemplate into a string, from the same data.
// ctemplate has no logic in its templates, so the host's part is done here
// for every render: the dictionary gets the texts, the query answers, the
// row numbers, the state classes and the state texts. Values that the
// header and footer use too are template-global, which included templates
// see.
#include <stdio.h>
#include <stdlib.h>

#include <ctemplate/template.h>

#include <string>
#include <vector>

#include "compare/comparison.h"

namespace comparison {

namespace {

std::vector<std::string> textNames; // marker of each text, in Data::texts order
std::vector<std::string> factNames; // marker of each fact
std::string upText, downText;

std::string marker(const std::string &prefix, const std::string &key) {
    std::string m = prefix;
    for (char c : key) m += c == '.' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return m;
}

void cache(const std::string &dir, const char *name) {
    std::string text = statuspage::readFile(dir + "/ctemplate/" + name);
    if (text.empty() || !ctemplate::StringToTemplateCache(name, text, ctemplate::DO_NOT_STRIP)) {
        fprintf(stderr, "ctemplate: cannot load %s/ctemplate/%s\n", dir.c_str(), name);
        exit(1);
    }
}

} // namespace

bool available() { return true; }
const char *name() { return "ctemplate"; }

void load(const std::string &dir) {
    cache(dir, "status.tpl");
    cache(dir, "header.tpl");
    cache(dir, "footer.tpl");
    statuspage::Data d = statuspage::makeData();
    for (const auto &t : d.texts) textNames.push_back(marker("T_", t.first));
    for (const auto &f : d.facts) factNames.push_back(marker("", f.first));
}

void render(const statuspage::Data &d, std::string *out) {
    ctemplate::TemplateDictionary dict("status");
    for (size_t i = 0; i < d.texts.size(); ++i) {
        dict.SetTemplateGlobalValue(textNames[i], d.texts[i].second);
        if (d.texts[i].first == "status.up") upText = d.texts[i].second;
        if (d.texts[i].first == "status.down") downText = d.texts[i].second;
    }
    for (size_t i = 0; i < d.facts.size(); ++i) dict.SetTemplateGlobalValue(factNames[i], d.facts[i].second);
    dict.SetTemplateGlobalValue("SID", d.sid);
    dict.SetIntValue("IF_COUNT", static_cast<long>(d.interfaces.size()));
    dict.AddIncludeDictionary("HEADER")->SetFilename("header.tpl");
    dict.AddIncludeDictionary("FOOTER")->SetFilename("footer.tpl");
    long number = 0;
    for (const statuspage::Interface &in : d.interfaces) {
        ctemplate::TemplateDictionary *row = dict.AddSectionDictionary("IF");
        bool up = in[4] == "up";
        row->SetValue("CLASS", up ? "up" : "down");
        row->SetIntValue("NUMBER", ++number);
        row->SetValue("NAME", in[0]);
        row->SetValue("KIND", in[1]);
        row->SetValue("ADDRESS", in[2]);
        row->SetValue("DESCRIPTION", in[3]);
        row->SetValue("STATE_TEXT", up ? upText : downText);
        row->SetValue("RECEIVED", in[5]);
    }
    ctemplate::ExpandTemplate("status.tpl", ctemplate::DO_NOT_STRIP, &dict, out);
}

} // namespace comparison

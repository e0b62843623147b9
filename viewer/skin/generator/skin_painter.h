// The default skin's drawing: every image of the bundle by file stem ("331", "logo") and
// the text of its skin.ini.
#pragma once

#include <QImage>

#include <map>
#include <string>

std::map<std::string, QImage> DrawDefaultSkin();
std::string DefaultSkinIni();
// Writes the images as <stem>.png and skin.ini into the folder (created when missing).
bool WriteDefaultSkin(const std::string& folder, std::string& error);

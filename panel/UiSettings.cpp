/*
 * Keeps the page's settings object as JSON text under one key of an XML properties file and
 * derives from it what a page is shown. Nothing is cached between calls: a read or a write opens
 * the file anew, so a change means reading the whole object, editing it and writing it back.
 */
#include "UiSettings.h"

#include "JsonRead.h"
#include "UpdateChecker.h"

namespace zelto
{

namespace
{

juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = -1; // saved explicitly after every write
    return o;
}

constexpr const char* kThemes[] = { "walnut", "phosphor", "caps", "departures" };

} // namespace

juce::File UiSettings::file()
{
    return UpdateChecker::uiSettingsFile();
}

juce::String UiSettings::toText (const juce::var& object)
{
    return juce::JSON::toString (object, true, 15);
}

juce::var UiSettings::readUiObject()
{
    const juce::PropertiesFile settings (file(), options());
    const auto text = settings.getValue (UpdateChecker::kUiKey).toStdString();
    // The length is checked before parsing, so an oversized text costs no parse and counts as no
    // object.
    if (text.size() <= std::size_t (kMaxTextBytes))
        if (auto object = readJsonObject (text))
            return *object;
    return juce::var (new juce::DynamicObject());
}

bool UiSettings::writeUiObject (const juce::var& object)
{
    const auto text = toText (object);
    if (text.getNumBytesAsUTF8() > std::size_t (kMaxTextBytes))
        return false;
    file().getParentDirectory().createDirectory();
    // Opening the file loads what it holds, so its other keys survive the save.
    juce::PropertiesFile settings (file(), options());
    settings.setValue (UpdateChecker::kUiKey, text);
    return settings.saveIfNeeded();
}

bool UiSettings::fitsPageLimit (const juce::var& object)
{
    return toText (object).getNumBytesAsUTF8() <= std::size_t (kMaxPageTextBytes);
}

bool UiSettings::isTheme (const juce::String& name)
{
    for (auto* theme : kThemes)
        if (name == theme)
            return true;
    return false;
}

juce::var UiSettings::makeUiObject (const juce::var& stored, bool standalone)
{
    // A juce::var shares its object by reference; without the clone the edits below would show in
    // the caller's object.
    juce::var object (stored.getDynamicObject() != nullptr ? stored.getDynamicObject()->clone().get() : new juce::DynamicObject());
    auto* o = object.getDynamicObject();
    // With "iface" "caps" and "pluginIface" "phosphor" stored, the standalone's page gets "caps"
    // and the plug-in's gets "phosphor", both as "iface".
    const auto chosen = o->getProperty (standalone ? ui::kThemeKey : ui::kPluginThemeKey);
    const auto theme = chosen.isString() && isTheme (chosen.toString()) ? chosen.toString() : juce::String (ui::kDefaultTheme);
    o->setProperty (ui::kThemeKey, theme);
    o->removeProperty (ui::kPluginThemeKey);
    o->removeProperty (ui::kMirrorKey);
    return object;
}

bool UiSettings::startLastOf (const juce::var& stored)
{
    // Only a stored boolean false turns this off; a 0 or the text "false" still counts as true.
    const auto value = stored.getProperty (ui::kStartLastKey, true);
    return ! value.isBool() || bool (value);
}

} // namespace zelto

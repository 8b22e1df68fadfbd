# Importers and the JSON forms of a card's stored lists.
kestrune_test(core/text_test.cpp DEPS kestrune-importer)

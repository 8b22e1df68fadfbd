# Importers and the JSON forms of a card's stored lists.
kestrune_test(core/text_test.cpp DEPS kestrune-importer)
kestrune_test(core/csv_test.cpp DEPS kestrune-importer)
kestrune_test(core/jsonl_test.cpp DEPS kestrune-importer)
kestrune_test(core/qwerty_test.cpp DEPS kestrune-importer)
kestrune_test(core/anki_tsv_test.cpp DEPS kestrune-importer)
kestrune_test(core/card_json_test.cpp DEPS kestrune-importer)
kestrune_test(core/examples_test.cpp DEPS kestrune-importer)

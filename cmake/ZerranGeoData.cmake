# The geo data files every build makes with tools/geodata (see docs/geodata.md), and their inputs.
# Set before any folder is added, so that every program may embed or use the files:
#   ${ZERRAN_GEODATA_DIR}/geoip.dat and ${ZERRAN_GEODATA_DIR}/geosite.dat, made by the target
#   zerran-geodata-files (depend on it with add_dependencies).
set(ZERRAN_GEODATA_DIR ${CMAKE_BINARY_DIR}/geodata)
set_property(GLOBAL PROPERTY ZERRAN_GEODATA_DIR ${ZERRAN_GEODATA_DIR})

set(ZERRAN_GEOIP_COUNTRIES "cn;ir;ru" CACHE STRING
  "Country codes written to geoip.dat (empty: every country, about 19 MB)")

# Country ranges: Debian's tor-geoipdb, installed or unpacked by scripts/install-deps.sh.
find_path(ZERRAN_GEODATA_TOR_DIR NAMES geoip geoip6
  PATHS /usr/share/tor /opt/tor-geoipdb/usr/share/tor NO_DEFAULT_PATH
  DOC "Folder with the country range files geoip and geoip6")
# Advertising domains: the filter list of Debian's webext-ublock-origin-chromium.
find_file(ZERRAN_GEODATA_FILTER_LIST NAMES easylist.txt
  PATHS /usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist
    /usr/share/webext/ublock-origin/assets/thirdparties/easylist
  NO_DEFAULT_PATH DOC "Ad-blocking filter list whose whole-domain rules make geosite:category-ads-all")
if(NOT ZERRAN_GEODATA_TOR_DIR OR NOT ZERRAN_GEODATA_FILTER_LIST)
  message(FATAL_ERROR "The geo data inputs are missing (country ranges: ${ZERRAN_GEODATA_TOR_DIR}, "
    "filter list: ${ZERRAN_GEODATA_FILTER_LIST}); run scripts/install-deps.sh")
endif()
set(ZERRAN_GEODATA_TOR_GEOIP ${ZERRAN_GEODATA_TOR_DIR}/geoip)
set(ZERRAN_GEODATA_TOR_GEOIP6 ${ZERRAN_GEODATA_TOR_DIR}/geoip6)
set(ZERRAN_GEODATA_CN_DOMAINS ${CMAKE_SOURCE_DIR}/tools/geodata/data/cn-domains.txt)

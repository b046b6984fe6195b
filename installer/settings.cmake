# Build settings of FennicLorrowDriverInstaller, kept apart from its code.
#
# The team identifier and the driver signing identifier name the certificate and the code-signing
# identifier that the driver bundle must carry; both end up in the code-signing requirement that the
# installer and its root script test. A release build sets them to the values of the signed driver:
#   cmake -DFENNIC_INSTALLER_TEAM_IDENTIFIER=ABCDE12345 -DFENNIC_INSTALLER_DRIVER_SIGNING_IDENTIFIER=...
# The SHA-256 digests of the driver's files are not settings: they are computed from the payload below
# whenever CMake configures the build.

set(FENNIC_INSTALLER_TEAM_IDENTIFIER "Q4V7N2K8LM" CACHE STRING
    "Developer team identifier (10 characters) of the certificate that signs the driver")
set(FENNIC_INSTALLER_DRIVER_SIGNING_IDENTIFIER "com.olvane.fenniclorrow.TorvexV2ch" CACHE STRING
    "Reverse-DNS code-signing identifier of the TorvexV2ch.driver bundle")
set(FENNIC_INSTALLER_PAYLOAD "${CMAKE_CURRENT_LIST_DIR}/payload/TorvexV2ch.driver" CACHE PATH
    "The driver bundle carried in the installer's resources")

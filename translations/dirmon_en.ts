<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>dirmon</name>
    <message>
        <source>目录监控</source>
        <translation>Directory Monitor</translation>
    </message>
    <message>
        <source>开始监控</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>清空记录</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>取消监视</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>取消监视</source>
        <comment>state</comment>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>监控指定目录：</source>
        <translation>Directory:</translation>
    </message>
    <message>
        <source>正在监视</source>
        <translation>Monitoring</translation>
    </message>
    <message>
        <source>正在添加监视…</source>
        <translation>Adding watches…</translation>
    </message>
    <message>
        <source>正在添加监视：已有 %1 个目录</source>
        <translation>Adding watches: %1 directories so far</translation>
    </message>
    <message>
        <source>（%1 个目录未能监视：%2</source>
        <translation> (%1 directories not watched: %2</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source> 等</source>
        <translation>, …</translation>
    </message>
    <message>
        <source>（</source>
        <translation> (</translation>
    </message>
    <message>
        <source>）</source>
        <translation>)</translation>
    </message>
    <message>
        <source>另有 %1 个</source>
        <translation>and %1 more</translation>
    </message>
    <message>
        <source>监视已停止：</source>
        <translation>Monitoring stopped: </translation>
    </message>
    <message>
        <source>无法监视该目录：</source>
        <translation>Cannot monitor this directory: </translation>
    </message>
    <message>
        <source>没有指定目录</source>
        <translation>No directory given</translation>
    </message>
    <message>
        <source>右键</source>
        <translation>Menu</translation>
    </message>
    <message>
        <source>复制文本(&amp;C)</source>
        <translation>&amp;Copy Text</translation>
    </message>
    <message>
        <source>整行复制(&amp;C)</source>
        <translation>&amp;Copy Row</translation>
    </message>
    <message>
        <source>复制文件路径(&amp;P)</source>
        <translation>Copy File &amp;Path</translation>
    </message>
    <message>
        <source>定位文件(&amp;F)</source>
        <translation>&amp;Locate File</translation>
    </message>
    <message>
        <source>开始监视(&amp;T)</source>
        <translation>S&amp;tart Monitoring</translation>
    </message>
    <message>
        <source>停止监视(&amp;S)</source>
        <translation>&amp;Stop Monitoring</translation>
    </message>
    <message>
        <source>删除本条记录(&amp;D)</source>
        <translation>&amp;Delete This Record</translation>
    </message>
    <message>
        <source>清空全部记录(&amp;0)</source>
        <translation>Cl&amp;ear All Records</translation>
    </message>
    <message>
        <source>关于(&amp;A)</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>
作用：监视指定目录中的文件操作（如：创建、修改、删除）

程序：目录监控（dirmon）

版本：%1

许可证：%2
</source>
        <translation>
Purpose: watches the file operations in a chosen directory (creating, modifying, deleting)

Program: Directory Monitor (dirmon)

Version: %1

License: %2
</translation>
    </message>
    <message>
        <source>显示窗口</source>
        <translation>Show Window</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>提示:</source>
        <translation>Notice:</translation>
    </message>
    <message>
        <source>信息:</source>
        <translation>Information:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>没有可以显示该文件的文件管理器：</source>
        <translation>No file manager can show this file: </translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>类型值</source>
        <translation>Kind</translation>
    </message>
    <message>
        <source>文件路径</source>
        <translation>File Path</translation>
    </message>
    <message>
        <source>文件被创建</source>
        <translation>Created</translation>
    </message>
    <message>
        <source>文件被删除</source>
        <translation>Deleted</translation>
    </message>
    <message>
        <source>文件被修改</source>
        <translation>Modified</translation>
    </message>
    <message>
        <source>文件被重命名</source>
        <translation>Renamed</translation>
    </message>
    <message>
        <source>事件丢失</source>
        <translation>Events lost</translation>
    </message>
    <message>
        <source>文件被创建（补）</source>
        <translation>Created (found)</translation>
    </message>
    <message>
        <source>文件被删除（补）</source>
        <translation>Deleted (found)</translation>
    </message>
    <message>
        <source>文件被修改（补）</source>
        <translation>Modified (found)</translation>
    </message>
    <message>
        <source>文件被重命名（补）</source>
        <translation>Renamed (found)</translation>
    </message>
    <message>
        <source>筛选路径（可用 * ?）</source>
        <translation>Filter paths (* and ? allowed)</translation>
    </message>
    <message>
        <source>创建</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>修改</source>
        <translation>Modify</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>丢失</source>
        <translation>Lost</translation>
    </message>
    <message>
        <source>显示或隐藏“%1”的记录</source>
        <translation>Show or hide “%1” records</translation>
    </message>
    <message>
        <source>查找路径</source>
        <translation>Find path</translation>
    </message>
    <message>
        <source>未找到：%1</source>
        <translation>Not found: %1</translation>
    </message>
    <message>
        <source>查找上一个 (Shift+F3)</source>
        <translation>Find previous (Shift+F3)</translation>
    </message>
    <message>
        <source>查找下一个 (F3)</source>
        <translation>Find next (F3)</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>列表暂停滚动，记录照常进行</source>
        <translation>The list stops moving; recording goes on</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>把显示的记录保存为 CSV 或 JSON Lines 文件</source>
        <translation>Save the shown records as a CSV or JSON Lines file</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>JSON Lines 文件 (*.jsonl *.ndjson *.json)</source>
        <translation>JSON Lines files (*.jsonl *.ndjson *.json)</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>显示 %1 / 共 %2 条记录</source>
        <translation>Showing %1 of %2 records</translation>
    </message>
    <message>
        <source>共 %1 条记录</source>
        <translation>%1 records</translation>
    </message>
    <message>
        <source>，已暂停，%1 条待显示</source>
        <translation>, paused, %1 waiting</translation>
    </message>
    <message>
        <source>无法保存记录：</source>
        <translation>Cannot save the records: </translation>
    </message>
    <message>
        <source>保存时记录被删除，文件未写入</source>
        <translation>Records were deleted while saving; the file was not written</translation>
    </message>
    <message>
        <source> （硬盘）</source>
        <translation> (disk)</translation>
    </message>
    <message>
        <source> （网络驱动器）</source>
        <translation> (network drive)</translation>
    </message>
    <message>
        <source> （光驱）</source>
        <translation> (optical drive)</translation>
    </message>
    <message>
        <source> （内存虚拟驱动器）</source>
        <translation> (memory drive)</translation>
    </message>
    <message>
        <source>过滤列表</source>
        <translation>Filter List</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>在此输入要添加或者删除的记录</source>
        <translation>Type an entry to add or delete</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>导入</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>监视选项</source>
        <translation>Monitor Options</translation>
    </message>
    <message>
        <source>文件重命名</source>
        <translation>Renamed</translation>
    </message>
    <message>
        <source>全选(&amp;A)</source>
        <translation>Check &amp;All</translation>
    </message>
    <message>
        <source>反选(&amp;I)</source>
        <translation>&amp;Invert Checks</translation>
    </message>
    <message>
        <source>取消全选(&amp;N)</source>
        <translation>Check &amp;None</translation>
    </message>
    <message>
        <source>删除(&amp;D)</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>导入(&amp;R)</source>
        <translation>Impo&amp;rt</translation>
    </message>
    <message>
        <source>导出(&amp;O)</source>
        <translation>Exp&amp;ort</translation>
    </message>
    <message>
        <source>复制项名(&amp;C)</source>
        <translation>&amp;Copy Entry</translation>
    </message>
    <message>
        <source>该条目含有 list.edb 无法保存的字符，未添加：</source>
        <translation>The entry holds characters that list.edb cannot store; not added: </translation>
    </message>
    <message>
        <source>导出成功！</source>
        <translation>Export succeeded!</translation>
    </message>
    <message>
        <source>导入成功！</source>
        <translation>Import succeeded!</translation>
    </message>
    <message>
        <source>导出失败，无法写入文件：</source>
        <translation>Export failed, cannot write the file: </translation>
    </message>
    <message>
        <source>导入失败，无法读取文件：</source>
        <translation>Import failed, cannot read the file: </translation>
    </message>
    <message>
        <source>文件中有 %1 行未导入：第 %2 行的字符“%3”（%4）不在代码页 936 中，list.edb 无法保存。</source>
        <translation>%1 lines of the file were not imported: line %2 holds “%3” (%4), which is not in code page 936, so list.edb cannot keep it.</translation>
    </message>
    <message>
        <source>文件中有 %1 行未导入：文件不是 UTF-8，第 %2 行的字节 %3 不是代码页 936 的字符。</source>
        <translation>%1 lines of the file were not imported: the file is not UTF-8, and the bytes %3 in line %2 are no code page 936 character.</translation>
    </message>
    <message>
        <source>文件中有 %1 行未导入：第 %2 行无法以代码页 936 保存。</source>
        <translation>%1 lines of the file were not imported: line %2 cannot be kept in code page 936.</translation>
    </message>
    <message>
        <source>文本文件，代码页 936 (*)</source>
        <translation>Text, code page 936 (*)</translation>
    </message>
    <message>
        <source>文本文件，UTF-8 (*)</source>
        <translation>Text, UTF-8 (*)</translation>
    </message>
    <message>
        <source>导入的条目中有 %1 条未能存入 list.edb，它们只在本次运行中有效。</source>
        <translation>%1 of the imported entries could not be stored in list.edb; they hold for this run only.</translation>
    </message>
    <message>
        <source>文件或其所在目录不存在</source>
        <translation>The file or its directory does not exist</translation>
    </message>
    <message>
        <source>没有权限</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>这是一个目录</source>
        <translation>This is a directory</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>Not enough disk space</translation>
    </message>
    <message>
        <source>文件系统是只读的</source>
        <translation>The file system is read-only</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>Not a regular file</translation>
    </message>
    <message>
        <source>另一个目录监控窗口正在修改过滤列表，这里的修改没有保存。请先关闭那个窗口的设置窗口，再点“刷新”后重试。</source>
        <translation>Another Directory Monitor window is changing the filter list; the change here was not saved. Close that window's settings window first, then click “Refresh” and try again.</translation>
    </message>
    <message>
        <source>打开数据库失败,请检查目录下 list.edb 是否存在！</source>
        <translation>Cannot open the database. Check that list.edb exists in the directory!</translation>
    </message>
    <message>
        <source>没有写入权限</source>
        <translation>No permission to write</translation>
    </message>
    <message>
        <source>没有读取权限</source>
        <translation>No permission to read</translation>
    </message>
    <message>
        <source>链接的目标不存在</source>
        <translation>The target of the link does not exist</translation>
    </message>
    <message>
        <source>已在使用中</source>
        <translation>Already in use</translation>
    </message>
    <message>
        <source>同名的目录占用了文件名</source>
        <translation>A directory of the same name holds the file name</translation>
    </message>
    <message>
        <source>已达到系统的 inotify 监视数上限，请调高 fs.inotify.max_user_watches（例如 sudo sysctl fs.inotify.max_user_watches=1048576）</source>
        <translation>The system's limit of inotify watches is reached; raise fs.inotify.max_user_watches (for example sudo sysctl fs.inotify.max_user_watches=1048576)</translation>
    </message>
    <message>
        <source>已达到系统的 inotify 实例数上限，请调高 fs.inotify.max_user_instances</source>
        <translation>The system's limit of inotify instances is reached; raise fs.inotify.max_user_instances</translation>
    </message>
    <message>
        <source>不是目录</source>
        <translation>Not a directory</translation>
    </message>
    <message>
        <source>打开的文件太多</source>
        <translation>Too many open files</translation>
    </message>
    <message>
        <source>目录不存在</source>
        <translation>The directory does not exist</translation>
    </message>
    <message>
        <source>路径中有一部分不是目录</source>
        <translation>A part of the path is not a directory</translation>
    </message>
    <message>
        <source>没有读取该目录的权限</source>
        <translation>No permission to read the directory</translation>
    </message>
    <message>
        <source>路径太长</source>
        <translation>The path is too long</translation>
    </message>
    <message>
        <source>路径中的符号链接太多</source>
        <translation>Too many symbolic links in the path</translation>
    </message>
    <message>
        <source>监视的目录的上级目录已被移走或改名</source>
        <translation>A parent of the watched directory was moved or renamed</translation>
    </message>
    <message>
        <source>监视的目录的上级目录已不存在</source>
        <translation>A parent of the watched directory no longer exists</translation>
    </message>
    <message>
        <source>监视的目录所在的文件系统已被卸载</source>
        <translation>The file system of the watched directory was unmounted</translation>
    </message>
    <message>
        <source>监视的目录已不存在</source>
        <translation>The watched directory no longer exists</translation>
    </message>
    <message>
        <source>监视的目录已被删除</source>
        <translation>The watched directory was deleted</translation>
    </message>
    <message>
        <source>监视的目录已被移走或改名</source>
        <translation>The watched directory was moved or renamed</translation>
    </message>
    <message>
        <source>fanotify 需要 root 权限（CAP_SYS_ADMIN）</source>
        <translation>fanotify needs root rights (CAP_SYS_ADMIN)</translation>
    </message>
    <message>
        <source>内核不支持所需的 fanotify 功能（需要 Linux 5.17 或更高版本）</source>
        <translation>The kernel lacks the fanotify features needed (Linux 5.17 or later)</translation>
    </message>
    <message>
        <source>该文件系统不支持 fanotify 监视</source>
        <translation>This file system does not support fanotify watching</translation>
    </message>
    <message>
        <source>显示进程…</source>
        <translation>Show Processes…</translation>
    </message>
    <message>
        <source>以管理员权限监视，记下每个改动来自哪个进程</source>
        <translation>Watch with administrator rights and note which process made each change</translation>
    </message>
    <message>
        <source>进程</source>
        <translation>Process</translation>
    </message>
    <message>
        <source>无法显示进程：</source>
        <translation>Cannot show processes: </translation>
    </message>
    <message>
        <source>，已改用普通监视</source>
        <translation>, watching without processes instead</translation>
    </message>
    <message>
        <source>正在请求管理员授权…</source>
        <translation>Asking for administrator rights…</translation>
    </message>
    <message>
        <source>未获得管理员授权</source>
        <translation>Administrator rights were not given</translation>
    </message>
    <message>
        <source>找不到该程序</source>
        <translation>program not found</translation>
    </message>
    <message>
        <source>没有安装 pkexec（Debian 软件包 pkexec）</source>
        <translation>pkexec is not installed (Debian package pkexec)</translation>
    </message>
    <message>
        <source>没有可用的身份验证代理，无法请求管理员授权</source>
        <translation>no authentication agent is running to ask for administrator rights</translation>
    </message>
    <message>
        <source>无法连接系统总线上的授权服务（polkit），无法请求管理员授权</source>
        <translation>cannot reach the authorization service (polkit) on the system bus to ask for administrator rights</translation>
    </message>
    <message>
        <source>设置无法保存：%1（%2）。</source>
        <translation>Settings cannot be saved: %1 (%2).</translation>
    </message>
    <message>
        <source>过滤列表只能查看，监视选项的修改只在本次运行中有效。</source>
        <translation>The filter list can only be viewed; changed watch options last until the program ends.</translation>
    </message>
    <message>
        <source>过滤列表无法保存：%1（%2）。</source>
        <translation>The filter list cannot be saved: %1 (%2).</translation>
    </message>
    <message>
        <source>过滤列表只能查看。</source>
        <translation>The filter list can only be viewed.</translation>
    </message>
    <message>
        <source>助手拒绝监视该目录</source>
        <translation>The helper refused to watch this directory</translation>
    </message>
    <message>
        <source>助手意外退出</source>
        <translation>The helper ended unexpectedly</translation>
    </message>
    <message>
        <source>助手的输出无法识别</source>
        <translation>The helper's output could not be read</translation>
    </message>
    <message>
        <source>目录树太大，事件丢失时无法补报其间的变化</source>
        <translation>The tree is too large to tell the changes hidden by lost events</translation>
    </message>
</context>
<context>
    <name>dirmon-log</name>
    <message>
        <source>--backend 只接受 auto、inotify 或 fanotify（见 --help）</source>
        <translation>--backend takes auto, inotify or fanotify (see --help)</translation>
    </message>
    <message>
        <source>未知的选项 %1（见 --help）</source>
        <translation>unknown option %1 (see --help)</translation>
    </message>
    <message>
        <source>目录为空（见 --help）</source>
        <translation>the directory is empty (see --help)</translation>
    </message>
    <message>
        <source>只能监视一个目录（见 --help）</source>
        <translation>only one directory can be watched (see --help)</translation>
    </message>
    <message>
        <source>没有给出目录（见 --help）</source>
        <translation>no directory given (see --help)</translation>
    </message>
    <message>
        <source>无法阻塞 SIGINT 和 SIGTERM</source>
        <translation>cannot block SIGINT and SIGTERM</translation>
    </message>
    <message>
        <source>无法创建所需的描述符：%1</source>
        <translation>cannot create its descriptors: %1</translation>
    </message>
    <message>
        <source>无法监视该目录：%1</source>
        <translation>cannot watch the directory: %1</translation>
    </message>
    <message>
        <source>poll 失败：%1</source>
        <translation>poll failed: %1</translation>
    </message>
    <message>
        <source>无法写出输出：%1</source>
        <translation>cannot write the output: %1</translation>
    </message>
    <message>
        <source>未能监视：%1（%2）</source>
        <translation>not watched: %1 (%2)</translation>
    </message>
    <message>
        <source>监视方式：%1</source>
        <translation>watching with %1</translation>
    </message>
    <message>
        <source>--who：监视方式为 %1，无法得知进程。原因：%2</source>
        <translation>--who: the watch runs on %1, which cannot tell the process. Reason: %2</translation>
    </message>
    <message>
        <source>选择了 --backend inotify</source>
        <translation>--backend inotify was chosen</translation>
    </message>
    <message>
        <source>该目录所在的文件系统不支持 fanotify 监视</source>
        <translation>the file system of the directory does not support fanotify watching</translation>
    </message>
    <message>
        <source>%1 行未能写出</source>
        <translation>%1 lines not written</translation>
    </message>
</context>
</TS>
